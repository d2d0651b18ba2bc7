// What the kernel runs for a script: the interpreter its "#!" line names, and what env is
// told to run from there.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

// How much of a file the kernel reads to find its "#!" line (Linux 5.1 and later; 128
// before): a longer line is cut there, and a name cut there is not run at all.
inline constexpr std::size_t kScriptHeadSize = 256;
using ScriptHead = std::array<char, kScriptHeadSize>;

enum class ScriptKind { not_script, script, unrunnable };

struct ScriptLine {
    std::string_view interpreter;
    std::string_view argument;  // the one argument the rest of the line makes; may be empty
};

// Reads head (the file's first bytes, zeros after its end) as the kernel does: not a
// script unless it starts with "#!"; then the interpreter up to the first blank or zero,
// and the rest of the line, its blanks trimmed, as one argument. A line with no name, or
// whose name runs to the end of head, is unrunnable. The views point into head.
[[nodiscard]] ScriptKind read_script_line(const ScriptHead& head, ScriptLine& line);

// The program env runs when a "#!" line gives it argument: "PROGRAM" or "-S PROGRAM ...".
// False when env would first do anything else: an option, a variable to set, quoting, an
// expansion, or nothing to run at all.
[[nodiscard]] bool env_program(std::string_view argument, std::string_view& program);
