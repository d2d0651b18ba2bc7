// Parses the command line: short and long forms, usage and exit 2 on errors. The parser is
// our own: the C library's getopt_long brings multibyte and stdio code with it, and each
// library words its complaints differently.
#include "service/command_line.h"

#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "base/text.h"
#include "base/message.h"
#include "base/text_out.h"

#ifndef DDNSD_VERSION
#define DDNSD_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage =
    "usage: ddnsd [-n | -1 [-v] | -t | -s] [-W] [-f FILE] [-C NAME] [-l FILE] [-u USER[:GROUP]] [-x PROGRAM]\n"
    "       ddnsd -h | -V\n";

constexpr const char* kHelp =
    "Options:\n"
    "  -n, --foreground    stay in the foreground; records also go to standard error\n"
    "  -1, --once          run one update cycle in the foreground and exit:\n"
    "                        0 updated, 3 server not reached, 4 exchange broken off,\n"
    "                        5 answer not a success, 1 configuration not usable\n"
    "  -v, --verbose       with --once: show on standard error the request sent and the\n"
    "                        answer received, the password and the key masked\n"
    "  -t, --check-config  check the configuration and exit: 0 usable, 1 not\n"
    "  -s, --status        report the last finished update cycle from the log and exit:\n"
    "                        0 it succeeded within the last 120 seconds, 1 otherwise\n"
    "  -W, --no-watch      start a cycle only after the pause or on USR1, not soon after\n"
    "                        this machine's addresses or default route change\n"
    "  -f, --config=FILE   read FILE instead of /etc/ddns.conf\n"
    "  -C, --credential=NAME  read the configuration's content from the systemd\n"
    "                        credential NAME, in $CREDENTIALS_DIRECTORY\n"
    "  -l, --log=FILE      write the activity log to FILE instead of /var/log/ddns.log\n"
    "  -u, --user=USER[:GROUP]  run the update cycles as USER (a name or a number)\n"
    "  -x, --exec=PROGRAM  run PROGRAM (an absolute path) when the address changes,\n"
    "                        updates start to fail or recover\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "Signals: TERM or INT stop the daemon, USR1 starts the next update cycle now.\n";

// The name is kept in the entry, not pointed to: a table of pointers needs a relocation
// for each in a position-independent program.
struct Option {
    char name[13];
    char letter;
    bool takes_file;
};

constexpr std::array<Option, 13> kOptions = {{
    {"foreground", 'n', false},
    {"once", '1', false},
    {"check-config", 't', false},
    {"status", 's', false},
    {"config", 'f', true},
    {"credential", 'C', true},
    {"log", 'l', true},
    {"user", 'u', true},
    {"help", 'h', false},
    {"version", 'V', false},
    {"exec", 'x', true},
    {"no-watch", 'W', false},
    {"verbose", 'v', false},
}};

// The daemon works in /var/log, so a relative log path is taken from where it was started;
// what it makes goes into absolute_log.
const char* absolute(const char* path, std::array<char, PATH_MAX>& absolute_log)
{
    if (path[0] == '/')
        return path;
    // The system call itself: musl's getcwd brings the allocator along for a case we never
    // ask for. A directory outside our root reads "(unreachable)...": no path to build on.
    if (::syscall(SYS_getcwd, absolute_log.data(), absolute_log.size()) <= 0 || absolute_log[0] != '/')
        return nullptr;
    const std::size_t dir = std::strlen(absolute_log.data());
    TextOut joined{std::span<char>(absolute_log).subspan(dir)};
    joined.text("/").text(path);
    return joined.cut() ? nullptr : absolute_log.data();
}

int usage(const char* problem)
{
    Message message;
    if (problem != nullptr)
        message.add("ddnsd: ", problem, "\n");
    (void)message.add(kUsage, "Try 'ddnsd --help' for more information.\n").send(STDERR_FILENO);
    return kUsageExit;
}

// A complaint about one option, named as it was written: "unknown option '--bogus'".
int bad_option(const char* before, std::string_view given, const char* after)
{
    std::array<char, kMessageSize> buf{};
    TextOut problem{buf};
    problem.text(before).text(given).text(after);
    return usage(problem.c_str());
}

// The option a long name of n bytes stands for: the exact name, or else the one name it
// begins.
const Option* long_option(const char* name, std::size_t n)
{
    const Option* found = nullptr;
    int beginnings = 0;
    for (const Option& option : kOptions) {
        if (std::strncmp(option.name, name, n) != 0)
            continue;
        if (option.name[n] == '\0')
            return &option;
        found = &option;
        ++beginnings;
    }
    return beginnings == 1 ? found : nullptr;
}

const Option* short_option(char letter)
{
    for (const Option& option : kOptions) {
        if (option.letter == letter)
            return &option;
    }
    return nullptr;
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

RunMode mode_of(char option)
{
    switch (option) {
    case 'n': return RunMode::foreground;
    case '1': return RunMode::once;
    case 't': return RunMode::check_config;
    default: return RunMode::status;
    }
}

}  // namespace

namespace {

// What the options read so far ask for; help and version win over any mode.
struct Parse {
    CommandLine& out;
    bool help = false;
    bool version = false;
};

// Takes one option and its file, if it has one. Returns 0 or the usage exit.
int take(Parse& parse, char letter, const char* file)
{
    switch (letter) {
    case 'h': parse.help = true; return 0;
    case 'V': parse.version = true; return 0;
    case 'u': parse.out.user = file; return 0;
    case 'W': parse.out.watch = false; return 0;
    case 'v': parse.out.verbose = true; return 0;
    case 'f':
    case 'C':
    case 'l':
    case 'x':
        if (file[0] == '\0')
            return usage("a file name cannot be empty");
        if (letter == 'x') {
            parse.out.hook_program = file;
            return 0;
        }
        if (letter == 'f') {
            parse.out.conf_path = file;
            return 0;
        }
        if (letter == 'C') {
            parse.out.credential = file;
            return 0;
        }
        parse.out.log_path = absolute(file, parse.out.absolute_log);
        return parse.out.log_path == nullptr ? usage("the log's path is too long") : 0;
    default: return combine(parse.out.mode, mode_of(letter)) ? 0 : usage("these options cannot be combined");
    }
}

// "--name", "--name=FILE" or "--name FILE"; a unique beginning of a name will do. Advances
// i past what it used.
int take_long(Parse& parse, int argc, char** argv, int& i)
{
    const char* word = argv[i];
    // Not strchr: musl's brings strchrnul along, some 250 bytes, for this one use.
    const std::string_view whole{word};
    const std::size_t name_end = std::min(whole.find('='), whole.size());
    const char* equals = name_end < whole.size() ? word + name_end : nullptr;
    const std::string_view given = whole.substr(0, name_end);
    const Option* option = long_option(word + 2, given.size() - 2);
    if (option == nullptr)
        return bad_option("unknown option '", given, "'");
    const char* file = equals != nullptr ? equals + 1 : nullptr;
    if (!option->takes_file && file != nullptr)
        return bad_option("option '", given, "' takes no argument");
    if (option->takes_file && file == nullptr) {
        if (i + 1 >= argc)
            return bad_option("option '", given, "' needs an argument");
        file = argv[++i];
    }
    return take(parse, option->letter, file);
}

// "-n1", "-fFILE", "-f FILE": letters in a row, the last of them may take a file. Advances i
// past what it used.
int take_short(Parse& parse, int argc, char** argv, int& i)
{
    for (const char* letter = argv[i] + 1; *letter != '\0'; ++letter) {
        const char name[] = {'-', *letter, '\0'};
        const Option* option = short_option(*letter);
        if (option == nullptr)
            return bad_option("unknown option '", name, "'");
        const char* file = nullptr;
        if (option->takes_file) {
            file = letter[1] != '\0' ? letter + 1 : (i + 1 < argc ? argv[++i] : nullptr);
            if (file == nullptr)
                return bad_option("option '", name, "' needs an argument");
        }
        if (const int result = take(parse, *letter, file); result != 0 || file != nullptr)
            return result;
    }
    return 0;
}

}  // namespace

int parse_command_line(int argc, char** argv, CommandLine& out)
{
    Parse parse{out};
    // Options end at "--" or at the first word that is none; such a word is an error.
    int i = 1;
    for (; i < argc; ++i) {
        const char* word = argv[i];
        if (std::strcmp(word, "--") == 0) {
            ++i;
            break;
        }
        if (word[0] != '-' || word[1] == '\0')
            break;
        const int result = word[1] == '-' ? take_long(parse, argc, argv, i) : take_short(parse, argc, argv, i);
        if (result != 0)
            return result;
    }
    if (i < argc) {
        say(STDERR_FILENO, "ddnsd: unexpected argument '", argv[i], "'\n");
        return usage(nullptr);
    }
    if (parse.help)
        out.mode = RunMode::help;
    else if (parse.version)
        out.mode = RunMode::version;
    // Only a single cycle has one request and one answer to show; the daemon's cycles
    // would show them, the password's length included, every 40 seconds in a journal.
    else if (out.verbose && out.mode != RunMode::once)
        return usage("--verbose needs --once");
    return 0;
}

void print_help()
{
    (void)write_text(STDOUT_FILENO, "ddnsd: dynamic DNS update client\n");
    (void)write_text(STDOUT_FILENO, kUsage);
    (void)write_text(STDOUT_FILENO, kHelp);
}

void print_version() { (void)write_text(STDOUT_FILENO, "ddnsd " DDNSD_VERSION "\n"); }
