// Reads a script's "#!" line byte for byte as the kernel does, so the check sees the
// interpreter that will run, not one a looser reading would find.
#include "hook/script_line.h"

#include "base/text.h"

namespace {

constexpr bool blank(char c) { return c == ' ' || c == '\t'; }
constexpr bool ends_name(char c) { return blank(c) || c == '\0'; }

}  // namespace

ScriptKind read_script_line(const ScriptHead& head, ScriptLine& line)
{
    const std::string_view all{head.data(), head.size()};
    if (all[0] != '#' || all[1] != '!')
        return ScriptKind::not_script;
    std::size_t name = 2;
    std::size_t end = all.find('\n');
    if (end == std::string_view::npos) {
        // The kernel leaves out the last byte, and runs no name that may have been cut.
        end = all.size() - 1;
        while (name < end && blank(all[name]))
            ++name;
        std::size_t stop = name;
        while (stop < end && !ends_name(all[stop]))
            ++stop;
        if (name == end || stop == end)
            return ScriptKind::unrunnable;
    }
    while (end > name && blank(all[end - 1]))
        --end;
    while (name < end && blank(all[name]))
        ++name;
    if (name == end)
        return ScriptKind::unrunnable;
    std::size_t stop = name;
    while (stop < end && !ends_name(all[stop]))
        ++stop;
    line.interpreter = part(all, name, stop - name);
    line.argument = {};
    if (stop < end && all[stop] != '\0') {
        while (stop < end && blank(all[stop]))
            ++stop;
        const std::string_view rest = part(all, stop, end - stop);
        line.argument = part(rest, 0, rest.find('\0'));
    }
    return ScriptKind::script;
}

bool env_program(std::string_view argument, std::string_view& program)
{
    std::string_view word = argument;
    if (argument.starts_with("-S")) {
        // env splits the string itself: its first word is the program, the rest arguments.
        std::size_t at = 2;
        while (at < argument.size() && blank(argument[at]))
            ++at;
        std::size_t stop = at;
        while (stop < argument.size() && !blank(argument[stop]))
            ++stop;
        word = part(argument, at, stop - at);
    }
    // Options, NAME=VALUE, and what -S would unquote, expand or take as a comment change
    // what runs in ways this check does not follow.
    if (word.empty() || word[0] == '-' || word.find_first_of("=\\'\"$#") != std::string_view::npos)
        return false;
    program = word;
    return true;
}
