// Parses the command line with getopt_long: short and long forms, usage and exit 2 on errors.
#include "service/command_line.h"

#include <getopt.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "service/text.h"
#include "service/text_out.h"

#ifndef DDNSD_VERSION
#define DDNSD_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage =
    "usage: ddnsd [-n | -1 | -t | -s] [-f FILE] [-l FILE]\n"
    "       ddnsd -h | -V\n";

constexpr const char* kHelp =
    "Options:\n"
    "  -n, --foreground    stay in the foreground; records also go to standard error\n"
    "  -1, --once          run one update cycle in the foreground and exit:\n"
    "                        0 updated, 3 server not reached, 4 exchange broken off,\n"
    "                        5 answer not a success, 1 configuration not usable\n"
    "  -t, --check-config  check the configuration and exit: 0 usable, 1 not\n"
    "  -s, --status        report the last finished update cycle from the log and exit:\n"
    "                        0 it succeeded within the last 120 seconds, 1 otherwise\n"
    "  -f, --config=FILE   read FILE instead of /etc/ddns.conf\n"
    "  -l, --log=FILE      write the activity log to FILE instead of /var/log/ddns.log\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "Signals: TERM or INT stop the daemon, USR1 starts the next update cycle now.\n";

constexpr std::array<option, 10> kOptions = {{
    {"foreground", no_argument, nullptr, 'n'},
    {"once", no_argument, nullptr, '1'},
    {"check-config", no_argument, nullptr, 't'},
    {"status", no_argument, nullptr, 's'},
    {"config", required_argument, nullptr, 'f'},
    {"log", required_argument, nullptr, 'l'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
}};

// The daemon works in /var/log, so a relative log path is taken from where it was started.
std::array<char, PATH_MAX> absolute_log{};

const char* absolute(const char* path)
{
    if (path[0] == '/')
        return path;
    if (::getcwd(absolute_log.data(), absolute_log.size()) == nullptr)
        return nullptr;
    const std::size_t dir = std::strlen(absolute_log.data());
    TextOut joined{std::span<char>(absolute_log).subspan(dir)};
    joined.text("/").text(path);
    return joined.cut() ? nullptr : absolute_log.data();
}

int usage(const char* problem)
{
    std::array<char, kMessageSize> buf{};
    TextOut message{buf};
    if (problem != nullptr)
        message.text("ddnsd: ").text(problem).text("\n");
    message.text(kUsage).text("Try 'ddnsd --help' for more information.\n");
    (void)write_message(STDERR_FILENO, message);
    return kUsageExit;
}

// An unknown option ('?') or one without its argument (':'), named as it was written: a
// long option by the word given, a short one by its letter.
int bad_option(int kind, const char* argument)
{
    std::array<char, kMessageSize> buf{};
    TextOut problem{buf};
    problem.text(kind == ':' ? "option '" : "unknown option '");
    // Both C libraries leave optopt 0 for an unknown long option.
    const std::string_view given{argument};
    const bool long_option = kind == '?' ? ::optopt == 0 : given.starts_with("--");
    if (long_option) {
        problem.text(part(given, 0, given.find('=')));
    } else {
        const char letter[] = {'-', static_cast<char>(::optopt), '\0'};
        problem.text(letter);
    }
    problem.text(kind == ':' ? "' needs an argument" : "'");
    return usage(problem.c_str());
}

// --once with --foreground is --once; any other two modes exclude each other.
bool combine(RunMode& mode, RunMode next)
{
    if (mode == RunMode::daemon || mode == next || (mode == RunMode::foreground && next == RunMode::once)) {
        mode = next;
        return true;
    }
    return mode == RunMode::once && next == RunMode::foreground;
}

RunMode mode_of(int option)
{
    switch (option) {
    case 'n': return RunMode::foreground;
    case '1': return RunMode::once;
    case 't': return RunMode::check_config;
    default: return RunMode::status;
    }
}

}  // namespace

int parse_command_line(int argc, char** argv, CommandLine& out)
{
    bool help = false;
    bool version = false;
    // The complaints are the daemon's own: each C library's getopt words them differently.
    ::opterr = 0;
    ::optind = 1;
    int option = 0;
    while ((option = ::getopt_long(argc, argv, "+:n1tsf:l:hV", kOptions.data(), nullptr)) != -1) {
        switch (option) {
        case 'n':
        case '1':
        case 't':
        case 's':
            if (!combine(out.mode, mode_of(option)))
                return usage("these options cannot be combined");
            break;
        case 'f':
        case 'l':
            if (::optarg[0] == '\0')
                return usage("a file name cannot be empty");
            if (option == 'f') {
                out.conf_path = ::optarg;
                break;
            }
            out.log_path = absolute(::optarg);
            if (out.log_path == nullptr)
                return usage("the log's path is too long");
            break;
        case 'h': help = true; break;
        case 'V': version = true; break;
        // musl leaves optind one past the end after an option that lacks its argument.
        default: return bad_option(option, argv[(::optind <= argc ? ::optind : argc) - 1]);
        }
    }
    if (::optind < argc) {
        std::array<char, kMessageSize> buf{};
        TextOut message{buf};
        message.text("ddnsd: unexpected argument '").text(argv[::optind]).text("'\n");
        (void)write_message(STDERR_FILENO, message);
        return usage(nullptr);
    }
    if (help)
        out.mode = RunMode::help;
    else if (version)
        out.mode = RunMode::version;
    return 0;
}

void print_help()
{
    (void)write_text(STDOUT_FILENO, "ddnsd: dynamic DNS update client\n");
    (void)write_text(STDOUT_FILENO, kUsage);
    (void)write_text(STDOUT_FILENO, kHelp);
}

void print_version() { (void)write_text(STDOUT_FILENO, "ddnsd " DDNSD_VERSION "\n"); }
