// The command line as parse_command_line reads it: every way of writing an option, and the
// complaint and exit status for each way of getting one wrong.
#include "service/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs parse_command_line on lists of words and checks the status it returns, the fields it fills
// in and the first line it prints on standard error. The tests go through parse, which builds an
// argv, captures standard error round the call and moves the resulting texts into strings that
// outlive the words. Those strings are shared by all calls, so a Parsed has to be read before
// parse runs again. Most tests are tables of argument lists, with the words of a failing row shown
// in its trace.
struct Parsed {
    int status = -1;
    CommandLine line;
    std::string err;  // the first line of standard error
};

Parsed parse(std::vector<std::string> words)
{
    // Index 0 of an argv is the program's own name, so the words under test start at 1. This has
    // to come before any pointer is taken, because inserting moves the strings.
    words.insert(words.begin(), "ddnsd");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // The null ends argv but is not counted: for {"-n"} argv has three entries and the count
    // passed is 2.
    argv.push_back(nullptr);
    Parsed parsed;
    // The capture encloses this one call; GetCapturedStderr ends it, and only one may be open at a
    // time.
    testing::internal::CaptureStderr();
    parsed.status = parse_command_line(static_cast<int>(words.size()), argv.data(), parsed.line);
    const std::string err = testing::internal::GetCapturedStderr();
    // Without a newline find gives npos and substr keeps the whole text, so a silent parse leaves
    // an empty string. Later lines are dropped and no test sees them.
    parsed.err = err.substr(0, err.find('\n'));
    // The paths point into the words, which are gone after this: keep what they said.
    static std::string conf;
    static std::string log;
    static std::string user;
    // Each field is copied before its pointer is replaced. Null becomes "(none)", so the tests can
    // compare the field as text without reading through a null pointer.
    conf = parsed.line.conf_path != nullptr ? parsed.line.conf_path : "(none)";
    user = parsed.line.user != nullptr ? parsed.line.user : "(none)";
    parsed.line.user = user.c_str();
    log = parsed.line.log_path != nullptr ? parsed.line.log_path : "(none)";
    parsed.line.conf_path = conf.c_str();
    parsed.line.log_path = log.c_str();
    static std::string hook;
    hook = parsed.line.hook_program != nullptr ? parsed.line.hook_program : "(none)";
    parsed.line.hook_program = hook.c_str();
    return parsed;
}

TEST(CommandLine, EveryWayOfWritingAnOption)
{
    struct Case {
        std::vector<std::string> args;
        RunMode mode;
        std::string conf;
        std::string log;
    };
    // The rows cover abbreviated long names, clusters such as -nf/a.conf, where the rest of the
    // word is the argument, and repeats, where the last file wins. An option that needs an
    // argument takes the next word even if it starts with a dash: "--config -n" names a file "-n"
    // and leaves the mode at daemon. Once prevails over foreground, and help over version.
    const Case cases[] = {
        {{}, RunMode::daemon, "(none)", "(none)"},
        {{"-n"}, RunMode::foreground, "(none)", "(none)"},
        {{"--foreground"}, RunMode::foreground, "(none)", "(none)"},
        {{"--fore"}, RunMode::foreground, "(none)", "(none)"},
        {{"-1"}, RunMode::once, "(none)", "(none)"},
        {{"-n1"}, RunMode::once, "(none)", "(none)"},
        {{"--once", "-n"}, RunMode::once, "(none)", "(none)"},
        {{"-t"}, RunMode::check_config, "(none)", "(none)"},
        {{"--check"}, RunMode::check_config, "(none)", "(none)"},
        {{"-s", "-s"}, RunMode::status, "(none)", "(none)"},
        {{"-f", "/a.conf"}, RunMode::daemon, "/a.conf", "(none)"},
        {{"-f/a.conf"}, RunMode::daemon, "/a.conf", "(none)"},
        {{"-nf", "/a.conf"}, RunMode::foreground, "/a.conf", "(none)"},
        {{"-nf/a.conf"}, RunMode::foreground, "/a.conf", "(none)"},
        {{"--config=/a.conf"}, RunMode::daemon, "/a.conf", "(none)"},
        {{"--config", "/a.conf"}, RunMode::daemon, "/a.conf", "(none)"},
        {{"--conf=/a.conf"}, RunMode::daemon, "/a.conf", "(none)"},
        {{"--config", "-n"}, RunMode::daemon, "-n", "(none)"},
        {{"-f", "/a", "-f", "/b"}, RunMode::daemon, "/b", "(none)"},
        {{"-l", "/x/y.log", "-s"}, RunMode::status, "(none)", "/x/y.log"},
        {{"--log=/x/y.log"}, RunMode::daemon, "(none)", "/x/y.log"},
        {{"--lo", "/x/y.log"}, RunMode::daemon, "(none)", "/x/y.log"},
        {{"-n", "--"}, RunMode::foreground, "(none)", "(none)"},
        {{"-V"}, RunMode::version, "(none)", "(none)"},
        {{"--vers", "-n"}, RunMode::version, "(none)", "(none)"},
        {{"-V", "--help"}, RunMode::help, "(none)", "(none)"},
        {{"--he"}, RunMode::help, "(none)", "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.status, 0) << parsed.err;
        EXPECT_EQ(parsed.line.mode, c.mode);
        // c.conf is a std::string, so this compares characters; two plain char pointers would be
        // compared as addresses.
        EXPECT_EQ(parsed.line.conf_path, c.conf);
        EXPECT_EQ(parsed.line.log_path, c.log);
        // A good command line must also print nothing.
        EXPECT_EQ(parsed.err, "");
    }
}

TEST(CommandLine, HookProgramInEveryForm)
{
    struct Case {
        std::vector<std::string> args;
        RunMode mode;
        std::string hook;
    };
    // In the cluster -1x the 1 sets the mode and x takes the following word. When both spellings
    // are given, the later one counts: "-x /a --exec=/b" leaves /b.
    const Case cases[] = {
        {{}, RunMode::daemon, "(none)"},
        {{"-x", "/usr/local/sbin/on-ddns"}, RunMode::daemon, "/usr/local/sbin/on-ddns"},
        {{"-x/h"}, RunMode::daemon, "/h"},
        {{"-1x", "/h"}, RunMode::once, "/h"},
        {{"--exec=/h", "-n"}, RunMode::foreground, "/h"},
        {{"--exec", "/h"}, RunMode::daemon, "/h"},
        {{"--ex=/h"}, RunMode::daemon, "/h"},
        {{"-x", "/a", "--exec=/b"}, RunMode::daemon, "/b"},
        // Taken as given: start-up says what is wrong with it.
        {{"-x", "relative"}, RunMode::daemon, "relative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.status, 0) << parsed.err;
        EXPECT_EQ(parsed.line.mode, c.mode);
        EXPECT_EQ(parsed.line.hook_program, c.hook);
    }
}

TEST(CommandLine, NoWatchInEveryForm)
{
    struct Case {
        std::vector<std::string> args;
        RunMode mode;
        bool watch;
    };
    // The watch is on unless switched off, and switching it off leaves the mode alone: -nW is
    // still foreground.
    const Case cases[] = {
        {{}, RunMode::daemon, true},
        {{"-n"}, RunMode::foreground, true},
        {{"-W"}, RunMode::daemon, false},
        {{"-nW"}, RunMode::foreground, false},
        {{"--no-watch"}, RunMode::daemon, false},
        {{"--no", "-n"}, RunMode::foreground, false},
        // Taken, and of no use, where no pause follows.
        {{"-W", "--once"}, RunMode::once, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.status, 0) << parsed.err;
        EXPECT_EQ(parsed.line.mode, c.mode);
        EXPECT_EQ(parsed.line.watch, c.watch);
    }
    // A long option that takes no argument refuses "=1" instead of ignoring it.
    const Parsed parsed = parse({"--no-watch=1"});
    EXPECT_EQ(parsed.status, 2);
    EXPECT_EQ(parsed.err, "ddnsd: option '--no-watch' takes no argument");
}

// Checks the shape of the result, absolute and ending in /here.log, so the test can run from any
// directory.
TEST(CommandLine, RelativeLogIsTakenFromTheStartingDirectory)
{
    const Parsed parsed = parse({"-l", "here.log"});
    ASSERT_EQ(parsed.status, 0);
    const std::string log = parsed.line.log_path;
    EXPECT_TRUE(log.starts_with("/")) << log;
    EXPECT_TRUE(log.ends_with("/here.log")) << log;
}

TEST(CommandLine, EveryMistakeIsNamedAndEndsInTheUsageStatus)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // A wrong letter inside a cluster is named alone: "-1q" complains of '-q'. A long option is
    // named as it was typed, without its value, so "--bogus=1" gives '--bogus' and the
    // abbreviation "--conf" stays '--conf'. After "--" even "-t" is a plain word, and plain words
    // are refused.
    const Case cases[] = {
        {{"-q"}, "ddnsd: unknown option '-q'"},
        {{"-n", "-1q"}, "ddnsd: unknown option '-q'"},
        {{"-x"}, "ddnsd: option '-x' needs an argument"},
        {{"--exec="}, "ddnsd: a file name cannot be empty"},
        {{"--bogus"}, "ddnsd: unknown option '--bogus'"},
        {{"--bogus=1"}, "ddnsd: unknown option '--bogus'"},
        {{"---n"}, "ddnsd: unknown option '---n'"},
        // "c" begins both "check-config" and "config".
        {{"--c"}, "ddnsd: unknown option '--c'"},
        {{"--foreground=yes"}, "ddnsd: option '--foreground' takes no argument"},
        {{"-f"}, "ddnsd: option '-f' needs an argument"},
        {{"-nl"}, "ddnsd: option '-l' needs an argument"},
        {{"--log"}, "ddnsd: option '--log' needs an argument"},
        {{"--conf"}, "ddnsd: option '--conf' needs an argument"},
        {{"--config="}, "ddnsd: a file name cannot be empty"},
        {{"-f", ""}, "ddnsd: a file name cannot be empty"},
        {{"-n", "-t"}, "ddnsd: these options cannot be combined"},
        {{"-1", "-s"}, "ddnsd: these options cannot be combined"},
        {{"start"}, "ddnsd: unexpected argument 'start'"},
        {{"-"}, "ddnsd: unexpected argument '-'"},
        {{"-n", "--", "-t"}, "ddnsd: unexpected argument '-t'"},
        // Options end at the first word that is none.
        {{"extra", "-q"}, "ddnsd: unexpected argument 'extra'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Parsed parsed = parse(c.args);
        // On failure just the status and the message are checked; what the parser left in the
        // other fields is not part of the test.
        EXPECT_EQ(parsed.status, kUsageExit);
        EXPECT_EQ(parsed.err, c.err);
    }
}

// -u takes its USER[:GROUP] as -f and -l take their files; the words are checked at start-up.
TEST(CommandLine, EveryWayOfWritingTheUser)
{
    struct Case {
        std::vector<std::string> args;
        RunMode mode;
        std::string user;
    };
    // The text after -u arrives whole: "65534:65534" is neither split at the colon nor turned into
    // numbers here.
    const Case cases[] = {
        {{}, RunMode::daemon, "(none)"},
        {{"-u", "nobody"}, RunMode::daemon, "nobody"},
        {{"-u65534:65534"}, RunMode::daemon, "65534:65534"},
        {{"-nu", "ddnsd:ddnsd"}, RunMode::foreground, "ddnsd:ddnsd"},
        {{"--user=nobody:nogroup", "--once"}, RunMode::once, "nobody:nogroup"},
        {{"--user", "nobody"}, RunMode::daemon, "nobody"},
        {{"--us=nobody", "-t"}, RunMode::check_config, "nobody"},
        {{"-u", "first", "-u", "second"}, RunMode::daemon, "second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Parsed parsed = parse(c.args);
        EXPECT_EQ(parsed.status, 0) << parsed.err;
        EXPECT_EQ(parsed.line.mode, c.mode);
        // Building a string from the pointer is possible even in the first row, since parse has
        // put "(none)" in place of null.
        EXPECT_EQ(std::string(parsed.line.user), c.user);
    }
    const Parsed missing = parse({"-u"});
    EXPECT_EQ(missing.status, kUsageExit);
    EXPECT_EQ(missing.err, "ddnsd: option '-u' needs an argument");
}

}  // namespace
