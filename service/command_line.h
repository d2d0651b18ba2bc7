// The command line: what to do and which files to use. The rest of the daemon sees these
// settings, never argv.
#pragma once
#include <limits.h>

#include <array>

enum class RunMode {
    daemon,        // no option: detach and run the cycle for ever
    foreground,    // -n: the same without detaching, records also on standard error
    once,          // -1: one cycle in the foreground, then an exit code that tells how it went
    check_config,  // -t: read and check the configuration only
    status,        // -s: report the last finished cycle from the log
    version,       // -V
    help,          // -h
};

struct CommandLine {
    RunMode mode = RunMode::daemon;
    const char* conf_path = nullptr;  // null: the default
    const char* credential = nullptr; // -C NAME: read conf_path's content from systemd's credential NAME
    const char* log_path = nullptr;   // null: the default; made absolute, in absolute_log
    std::array<char, PATH_MAX> absolute_log{};
    const char* hook_program = nullptr;  // -x: run on every hook event; null: none
    const char* user = nullptr;       // -u USER[:GROUP]: null, the starter's own
    bool watch = true;                // -W clears it: the pause ends only by time or SIGUSR1
    bool verbose = false;             // -v, with -1 only: show the request and the answer
};

// Exit status for a command line that cannot be used.
inline constexpr int kUsageExit = 2;

// Reads argv into out. On an unknown option, a missing argument, an argument that is not
// an option, two modes that exclude each other or -v without -1, prints a short usage to
// standard error and returns kUsageExit; otherwise 0.
[[nodiscard]] int parse_command_line(int argc, char** argv, CommandLine& out);

// The full help text, on standard output.
void print_help();

// "ddnsd VERSION", on standard output.
void print_version();
