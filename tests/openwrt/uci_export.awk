# Stand-in for "uci export PACKAGE" in the init script's contract test, run by busybox awk
# as on a router. Reads a UCI file (config TYPE ['NAME'] and option KEY 'VALUE' lines; no
# lists; words bare, in single quotes, or in double quotes with backslash escapes, parts
# joined; # comments; a quoted word may run over lines) and writes it as shell calls of
# config and option, every word in single quotes, for rc.common's stand-in to evaluate.
# What uci would refuse ends it with status 1 and the reason on standard error, and
# nothing is written.
function fail(why) {
	printf "uci: %s: line %d: %s\n", FILENAME, line, why >"/dev/stderr"
	failed = 1
	exit 1
}
function quoted(word) {
	gsub(/'/, "'\\''", word)
	return "'" word "'"
}
function name_ok(word) {
	return word ~ /^[A-Za-z0-9_]+$/
}
function statement(   kind, call) {
	if (words == 0)
		return
	kind = word[1]
	if (kind == "package")
		return
	if (kind == "config") {
		if (words < 2 || words > 3) fail("config takes a type and a name")
		if (!name_ok(word[2])) fail("invalid section type")
		sections++
		if (words == 2) word[3] = sprintf("cfg%02x", sections)
		else if (!name_ok(word[3])) fail("invalid section name")
		call = "config " quoted(word[2]) " " quoted(word[3])
	} else if (kind == "option") {
		if (sections == 0) fail(kind " outside a section")
		if (words != 3) fail(kind " takes a name and a value")
		if (!name_ok(word[2])) fail("invalid option name")
		call = kind " " quoted(word[2]) " " quoted(word[3])
	} else {
		fail("unknown keyword")
	}
	out = out call "\n"
}
{ text = text $0 "\n" }
END {
	if (failed) exit 1
	line = 1
	n = length(text)
	i = 1
	while (i <= n) {
		c = substr(text, i, 1)
		if (c == "\n") { statement(); words = 0; line++; i++; continue }
		if (c == " " || c == "\t") { i++; continue }
		if (c == "#") { while (i <= n && substr(text, i, 1) != "\n") i++; continue }
		token = ""
		while (i <= n) {
			c = substr(text, i, 1)
			if (c == " " || c == "\t" || c == "\n") break
			if (c == "'") {
				i++
				while (i <= n && (c = substr(text, i, 1)) != "'") { if (c == "\n") line++; token = token c; i++ }
				if (i > n) fail("unterminated quote")
				i++
			} else if (c == "\"") {
				i++
				while (i <= n && (c = substr(text, i, 1)) != "\"") {
					if (c == "\\" && i < n) { i++; c = substr(text, i, 1) }
					if (c == "\n") line++
					token = token c; i++
				}
				if (i > n) fail("unterminated quote")
				i++
			} else if (c == "\\" && i < n) {
				token = token substr(text, i + 1, 1); i += 2
			} else {
				token = token c; i++
			}
		}
		word[++words] = token
	}
	statement()
	printf "%s", out
}
