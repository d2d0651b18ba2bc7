#!/usr/bin/env bash
# The OpenWrt package's init script, run as a router runs it: /etc/init.d/ddnsd ACTION
# through its #!/bin/sh /etc/rc.common line, with busybox as /bin/sh, in a private mount
# namespace whose /etc and /var are this test's own (rc.common's stand-in, the script, a
# /etc/config/ddnsd, a ddns.conf, a passwd, or none of them). The stand-in records every
# procd call and what procd would do with each instance. The test checks:
#  - UCI: each enabled account section becomes one named instance whose file under
#    /var/etc/ddnsd (root's, 0600, in a 0700 directory the script made) holds the bytes
#    written here, and a disabled one none; a reload restarts only the instance whose
#    section changed, and stops the one disabled; a value the file's format cannot carry
#    is refused; the reload trigger is added;
#  - without an enabled account, /etc/ddns.conf's single daemon as before, with the same
#    reload behaviour, and one "not started" record when that file is missing too;
#  - both of the daemon's streams go to logd, and a missing _ddnsd is named the OpenWrt way.
#   tests/openwrt/init_script_test.sh [FEED_DIR]     (default: openwrt/ddnsd; root)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
feed=${1:-$here/../../openwrt/ddnsd}
init=$feed/files/ddnsd.init
shipped_config=$feed/files/ddnsd.config
# 77: skipped, on a machine set up for the test suite alone (tools/setup-ci installs busybox).
busybox=$(command -v busybox) || { echo "init_script_test: busybox is missing (tools/setup-ci)" >&2; exit 77; }
[ -f "$init" ] || { echo "init_script_test: no $init" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/etc/init.d" "$tmp/etc/config" "$tmp/var" "$tmp/state" "$tmp/elsewhere"
install -m 0644 "$here/rc.common" "$tmp/etc/rc.common"
install -m 0755 "$init" "$tmp/etc/init.d/ddnsd"
record=$tmp/record

failures=0
fail() {
  echo "FAIL: $case_name: $*" >&2
  failures=$((failures + 1))
}

# run ACTION: the init script's action, its procd calls in $record, its output in
# $tmp/stdout and $tmp/stderr, its exit status in $status. $tmp/var is /var, where the
# script writes.
action() {
  action=(unshare --mount --propagation private -- bash -c '
    mount --bind "$1" /bin/sh && cmp -s /bin/sh "$1" && mount --bind "$2" /etc &&
      mount --bind "$3" /var && shift 3 && exec env -i "$@"' \
    run "$busybox" "$tmp/etc" "$tmp/var" \
    PATH="$here/bin:/usr/sbin:/usr/bin:/sbin:/bin" PROCD_RECORD="$record" PROCD_STATE="$tmp/state" \
    /etc/init.d/ddnsd "$1")
}
run() {
  : >"$record"
  status=0
  action "$1"
  timeout --kill-after=5 60 "${action[@]}" </dev/null >"$tmp/stdout" 2>"$tmp/stderr" || status=$?
}
# run_on_terminal ACTION: the same from a terminal (script(1)'s), what it shows in
# $tmp/terminal. script runs the command with $SHELL, which must read bash's quoting.
run_on_terminal() {
  : >"$record"
  status=0
  action "$1"
  SHELL=$BASH timeout --kill-after=5 60 script -qec "$(printf '%q ' "${action[@]}")" /dev/null </dev/null \
    >"$tmp/terminal" 2>&1 || status=$?
}

count() { grep -cFx -- "$1" "$record" || true; }
expect_once() {
  [ "$(count "$1")" = 1 ] || fail "expected once: $1"
}
expect_none() {
  if grep -qE -- "$1" "$record"; then fail "expected no line matching $1: $(grep -E -- "$1" "$record" | head -1)"; fi
}
expect_status() {
  [ "$status" = "$1" ] || fail "exit status $status, expected $1"
}
expect_stderr_lines() {
  [ "$(wc -l <"$tmp/stderr")" = "$1" ] || fail "$(wc -l <"$tmp/stderr") lines on standard error, expected $1"
}
# expect_logger LEVEL TEXT...: exactly one logger call, at daemon.LEVEL, holding each TEXT.
expect_logger() {
  local level=$1 calls text
  shift
  calls=$(grep '^logger ' "$record" || true)
  [ "$(grep -c '' <<<"$calls")" = 1 ] && [ -n "$calls" ] || { fail "expected one logger call: $calls"; return 0; }
  [[ $calls == *"[-p] [daemon.$level]"* ]] || fail "the logger call is not at daemon.$level: $calls"
  for text in "$@"; do
    [[ $calls == *"$text"* ]] || fail "the logger call does not say '$text': $calls"
  done
}
expect_no_logger() {
  expect_none '^logger '
}
# expect_file PATH CONTENT: a regular file of root's, mode 0600, one link, holding CONTENT.
expect_file() {
  local file=$tmp/var/${1#/var/}
  if [ ! -f "$file" ] || [ -L "$file" ]; then
    fail "no regular file $1"
    return 0
  fi
  [ "$(stat -c '%a %u %h' "$file")" = "600 0 1" ] || fail "$1 is $(stat -c 'mode %a, uid %u, %h links' "$file")"
  if ! cmp -s "$file" <(printf '%s' "$2"); then
    fail "$1 differs from what was expected:"
    diff <(printf '%s' "$2") "$file" | sed 's/^/  /' >&2 || true
  fi
}
expect_no_file() {
  [ ! -e "$tmp/var/${1#/var/}" ] || fail "$1 is there"
}
show_on_failure() {
  if [ "$failures" != "$1" ]; then
    sed 's/^/  record | /' "$record" >&2
    sed 's/^/  stderr | /' "$tmp/stderr" >&2
  fi
}

write_conf() {
  printf 'DDNS_ZUNA_USER = router-user\nDDNS_ZUNA_PWD = %s\nDDNS_SERVER = 192.0.2.1\nPORT = 80\nSCRIPT_NAME = /ddns/update\n' \
    "$1" >"$tmp/etc/ddns.conf"
  chmod 600 "$tmp/etc/ddns.conf"
}
with_own_user() {
  printf 'root:x:0:0:root:/root:/bin/ash\n_ddnsd:x:436:436:_ddnsd:/var/run/_ddnsd:/bin/false\n' >"$tmp/etc/passwd"
}
without_own_user() {
  printf 'root:x:0:0:root:/root:/bin/ash\nnobody:*:65534:65534:nobody:/var:/bin/false\n' >"$tmp/etc/passwd"
}
reset() {
  rm -rf "${tmp:?}/state/"* "${tmp:?}/var/"* "$tmp/etc/config/ddnsd" "$tmp/etc/ddns.conf"
  with_own_user
}

# Two accounts and a disabled one, in the quoting UCI allows: single quotes with '\''
# inside, double quotes with \" inside, a bare word, and a comment.
write_uci() {
  cat >"$tmp/etc/config/ddnsd" <<EOF
config account 'home'
	option enabled '1'
	option user 'home-account'
	option password 'it'\\''s "quoted" = kept'
	option data_type 'Plain'
	option server 'ddns.example.net'
	option port '80'
	option script_name '/ddns/update'

# The office's account, scrambled.
config account 'office'
	option enabled yes
	option user "office account"
	option password "pass\\"word"
	option data_type Encrypt
	option key '00112233445566778899aabbccddeeff'
	option server '198.51.100.20'
	option port '8080'
	option script_name '/ddns/update'
	option user_type '1'
	option hook '/usr/libexec/ddnsd-hook'

config account 'spare'
	option enabled '0'
	option user 'spare-account'
	option password 'spare-password'
	option data_type 'Plain'
	option server 'ddns.example.net'
	option port '80'
	option script_name '/ddns/update'
EOF
}

home_conf='# Written by /etc/init.d/ddnsd from section home of /etc/config/ddnsd: edit that instead.
DDNS_ZUNA_USER = home-account
DDNS_ZUNA_PWD = it'\''s "quoted" = kept
DATA_TYPE = Plain
DDNS_SERVER = ddns.example.net
PORT = 80
SCRIPT_NAME = /ddns/update
'
office_conf='# Written by /etc/init.d/ddnsd from section office of /etc/config/ddnsd: edit that instead.
DDNS_ZUNA_USER = office account
DDNS_ZUNA_PWD = pass"word
DATA_TYPE = Encrypt
DDNS_SERVER = 198.51.100.20
PORT = 8080
SCRIPT_NAME = /ddns/update
USER_TYPE = 1
DATA_KEY = 00112233445566778899aabbccddeeff
'

case_name="start with two enabled accounts and a disabled one"
before=$failures
reset
write_uci
write_conf legacy-password
run start
expect_status 0
expect_once 'config_load [ddnsd]'
expect_once 'procd_open_instance [home]'
expect_once 'procd_set_param [command] [/usr/sbin/ddnsd] [--foreground] [--config] [/var/etc/ddnsd/home.conf] [--log] [/var/log/ddnsd/home.log]'
expect_once 'procd_set_param [file] [/var/etc/ddnsd/home.conf]'
expect_once 'procd_open_instance [office]'
expect_once 'procd_set_param [command] [/usr/sbin/ddnsd] [--foreground] [--config] [/var/etc/ddnsd/office.conf] [--log] [/var/log/ddnsd/office.log]'
expect_once 'procd_append_param [command] [--exec] [/usr/libexec/ddnsd-hook]'
expect_once 'procd_set_param [file] [/var/etc/ddnsd/office.conf]'
[ "$(count 'procd_set_param [stdout] [1]')" = 2 ] || fail "not both instances send standard output to logd"
[ "$(count 'procd_set_param [stderr] [1]')" = 2 ] || fail "not both instances send standard error to logd"
[ "$(count 'procd_set_param [respawn] [3600] [40] [0]')" = 2 ] || fail "not both instances respawn"
expect_once 'procd: start instance home'
expect_once 'procd: start instance office'
expect_none 'spare|/etc/ddns\.conf|\[--foreground\]$'
expect_once 'procd_add_reload_trigger [ddnsd]'
expect_file /var/etc/ddnsd/home.conf "$home_conf"
expect_file /var/etc/ddnsd/office.conf "$office_conf"
expect_no_file /var/etc/ddnsd/spare.conf
[ "$(stat -c '%F %a %u' "$tmp/var/etc/ddnsd")" = "directory 700 0" ] ||
  fail "/var/etc/ddnsd is $(stat -c '%F %a %u' "$tmp/var/etc/ddnsd")"
[ "$(ls -A "$tmp/var/etc/ddnsd" | tr '\n' ' ')" = "home.conf office.conf " ] ||
  fail "/var/etc/ddnsd holds $(ls -A "$tmp/var/etc/ddnsd" | tr '\n' ' ')"
[ -d "$tmp/var/log/ddnsd" ] || fail "no /var/log/ddnsd for the accounts' logs"
expect_none '\[user\]|\[group\]|\[seccomp\]|\[jail\]|^procd: error'
expect_no_logger
expect_stderr_lines 0
show_on_failure "$before"

case_name="reload with the accounts unchanged"
before=$failures
run reload
expect_status 0
expect_once 'procd: instance home unchanged'
expect_once 'procd: instance office unchanged'
expect_none '^procd: (restart|stop|start)'
show_on_failure "$before"

case_name="reload after one account's password changed"
before=$failures
sed -i 's/pass\\"word/new password/' "$tmp/etc/config/ddnsd"
run reload
expect_status 0
expect_once 'procd: instance home unchanged'
expect_once 'procd: restart instance office'
expect_file /var/etc/ddnsd/office.conf "${office_conf/pass\"word/new password}"
expect_file /var/etc/ddnsd/home.conf "$home_conf"
show_on_failure "$before"

case_name="reload after one account was disabled"
before=$failures
sed -i "0,/option enabled '1'/s//option enabled '0'/" "$tmp/etc/config/ddnsd"
run reload
expect_status 0
expect_once 'procd: stop instance home'
expect_once 'procd: instance office unchanged'
expect_no_file /var/etc/ddnsd/home.conf
show_on_failure "$before"

# Each value the format cannot carry as it stands; the other account starts all the same.
bad_values=("'SECRET\nlines'" "' SECRET'" "'SECRET '" '"SECRET\there"' "'SECRET\r'")
for entry in "${bad_values[@]}"; do
  value=$(printf '%b' "$entry")
  case_name="start with a password of $entry"
  before=$failures
  reset
  write_uci
  awk -v value="$value" '/config account .home./ { home = 1 } /config account .office./ { home = 0 }
    home && /option password/ { print "\toption password " value; next } { print }' \
    "$tmp/etc/config/ddnsd" >"$tmp/uci" && mv "$tmp/uci" "$tmp/etc/config/ddnsd"
  run start
  expect_status 0
  expect_none '^procd_open_instance \[home\]'
  expect_once 'procd: start instance office'
  expect_no_file /var/etc/ddnsd/home.conf
  expect_no_file /var/etc/ddnsd/.home.new
  expect_file /var/etc/ddnsd/office.conf "$office_conf"
  expect_logger err "account home not started" "option password"
  expect_none SECRET
  show_on_failure "$before"
done

case_name="start through a link planted at /var/etc/ddnsd"
before=$failures
reset
write_uci
mkdir -p "$tmp/var/etc"
ln -s ../../elsewhere "$tmp/var/etc/ddnsd"
run start
expect_status 0
[ "$(stat -c '%F %a' "$tmp/var/etc/ddnsd")" = "directory 700" ] ||
  fail "/var/etc/ddnsd is $(stat -c '%F %a' "$tmp/var/etc/ddnsd")"
[ -z "$(ls -A "$tmp/elsewhere")" ] || fail "the link's target got $(ls -A "$tmp/elsewhere")"
expect_file /var/etc/ddnsd/home.conf "$home_conf"
show_on_failure "$before"

case_name="start with accounts but no user _ddnsd"
before=$failures
reset
write_uci
without_own_user
run start
expect_status 0
expect_once 'procd: start instance home'
expect_logger warn "no user _ddnsd" "USERID" "adduser"
expect_none 'useradd'
show_on_failure "$before"

case_name="start with a UCI file uci cannot read"
before=$failures
reset
write_uci
printf "config account 'broken\n" >>"$tmp/etc/config/ddnsd"
write_conf legacy-password
run start
expect_status 0
expect_none '^procd_open_instance \['
expect_once 'procd: start instance instance1'
expect_logger err "/etc/config/ddnsd cannot be read"
show_on_failure "$before"

# No account enabled (the package's own /etc/config/ddnsd): /etc/ddns.conf as before.
case_name="start with the shipped UCI file and /etc/ddns.conf"
before=$failures
reset
install -m 0644 "$shipped_config" "$tmp/etc/config/ddnsd"
write_conf first-password
run start
expect_status 0
expect_once 'procd_open_service [ddnsd] [/etc/init.d/ddnsd]'
expect_once 'procd_open_instance'
expect_once 'procd_set_param [command] [/usr/sbin/ddnsd] [--foreground]'
expect_none '^procd_append_param'
expect_once 'procd_set_param [respawn] [3600] [40] [0]'
expect_once 'procd_set_param [term_timeout] [10]'
expect_once 'procd_set_param [file] [/etc/ddns.conf]'
expect_once 'procd_set_param [stdout] [1]'
expect_once 'procd_set_param [stderr] [1]'
expect_once 'procd_close_instance'
expect_once 'procd: start instance instance1'
expect_once 'procd_add_reload_trigger [ddnsd]'
expect_none '\[netdev\]|\[user\]|\[group\]|\[seccomp\]|\[jail\]|^procd: error'
[ -z "$(ls -A "$tmp/var/etc/ddnsd" 2>/dev/null)" ] || fail "/var/etc/ddnsd holds $(ls -A "$tmp/var/etc/ddnsd")"
expect_no_logger
expect_stderr_lines 0
show_on_failure "$before"

case_name="reload with /etc/ddns.conf unchanged"
before=$failures
run reload
expect_status 0
expect_once 'procd: instance instance1 unchanged'
expect_none '^procd: (restart|stop|start)'
show_on_failure "$before"

case_name="reload with a changed /etc/ddns.conf"
before=$failures
write_conf second-password
run reload
expect_status 0
expect_once 'procd: restart instance instance1'
show_on_failure "$before"

case_name="reload after an account was enabled"
before=$failures
sed -i "s/option enabled '0'/option enabled '1'/" "$tmp/etc/config/ddnsd"
run reload
expect_status 0
expect_once 'procd: stop instance instance1'
expect_once 'procd: start instance example'
show_on_failure "$before"

case_name="reload after the account was disabled and /etc/ddns.conf removed"
before=$failures
sed -i "s/option enabled '1'/option enabled '0'/" "$tmp/etc/config/ddnsd"
rm "$tmp/etc/ddns.conf"
run reload
expect_status 0
expect_none '^procd_open_instance'
expect_once 'procd: stop instance example'
expect_no_file /var/etc/ddnsd/example.conf
show_on_failure "$before"

# At boot procd logs the init script's standard error: one record, from logger alone.
for uci in shipped none; do
  case_name="boot without an enabled account or /etc/ddns.conf ($uci UCI file)"
  before=$failures
  reset
  [ "$uci" = none ] || install -m 0644 "$shipped_config" "$tmp/etc/config/ddnsd"
  run boot
  expect_status 0
  expect_none '^procd_open_instance'
  expect_none '^procd_set_param'
  expect_once 'procd: no instance'
  expect_logger notice "not started" /etc/config/ddnsd /etc/ddns.conf
  expect_stderr_lines 0
  show_on_failure "$before"
done

# Someone at a terminal sees the notice there too; logd still gets it once.
case_name="start from a terminal without an enabled account or /etc/ddns.conf"
before=$failures
reset
run_on_terminal start
expect_status 0
expect_once 'procd: no instance'
expect_logger notice "not started"
[ "$(tr -d '\r' <"$tmp/terminal")" = "ddnsd: not started: no account enabled in /etc/config/ddnsd, and no /etc/ddns.conf" ] ||
  fail "the terminal shows: $(cat -A "$tmp/terminal")"
show_on_failure "$before"

if ((failures)); then
  echo "init_script_test: $failures checks failed" >&2
  exit 1
fi
echo "init_script_test: all checks passed"
