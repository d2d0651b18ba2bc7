// The real ddnsd with -x: which events reach the program, with what arguments and
// environment, what happens to a program that hangs or leaves children behind, which
// programs are refused, that the program checked is the one run, with no capability, and
// a one-shot run that waits for its hook.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"
#include "tests/support/scratch.h"

namespace {

using sandbox::eventually;

namespace fs = std::filesystem;
using std::chrono::steady_clock;

const std::string P = "Run DDNS Update:  ";

std::string conf_for(std::uint16_t port)
{
    return "DDNS_ZUNA_USER carol\nDDNS_ZUNA_PWD secret\nDATA_TYPE Plain\nDDNS_SERVER 127.0.0.1\nPORT " +
           std::to_string(port) + "\nSCRIPT_NAME /ddns/update.php\n";
}

std::string answer(const std::string& code, const std::string& address)
{
    return fake::plain_answer(fake::result_body(code, address));
}

// A server that gives the answers in turn, one a request, and the last one after them.
fake::Scenario in_turn(std::vector<std::string> answers)
{
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    fake::Scenario scenario;
    scenario.respond = [answers = std::move(answers), next](std::string_view) {
        return answers[std::min(next->fetch_add(1), answers.size() - 1)];
    };
    return scenario;
}

// Whether a process here can become a subreaper: qemu-user refuses it, and then what a
// program leaves behind is collected by the sandbox's first process, not the hook process.
bool subreaper_possible()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 ? 0 : 1);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The records that end a cycle, one a cycle.
std::size_t cycles_ended(const std::string& log)
{
    std::size_t n = 0;
    for (const std::string& line : sandbox::lines_of(log)) {
        const bool result = line.starts_with(P + "Result Value");
        n += !result && (line.ends_with("UP Success!") || line.ends_with("Error!"));
    }
    return n;
}

std::size_t count_lines(const std::string& text, const std::string& line)
{
    const std::vector<std::string> lines = sandbox::lines_of(text);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Every process in the sandbox but its pid 1, as "comm state".
std::vector<std::string> processes_in(const sandbox::Sandbox& box)
{
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::directory_iterator(box.inside("/proc"), error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name == "1" || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = scratch::read_file(it->path() / "stat");
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open != std::string::npos && close != std::string::npos && close + 2 < stat.size())
            found.push_back(stat.substr(open + 1, close - open - 1) + " " + stat[close + 2]);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<pid_t> pid_of(const sandbox::Sandbox& box, const std::string& comm)
{
    return box.daemon_pid(comm);
}

// The host pid of the daemon's child named comm (the harness names children of pid 1 only).
std::optional<pid_t> child_of(pid_t parent, const std::string& comm)
{
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc", error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = scratch::read_file(it->path() / "stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(" + comm + ")") == std::string::npos)
            continue;
        if (std::stol(stat.substr(close + 4)) == parent)
            return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

// The daemon's user in these tests: a daemon that keeps root could change any program of
// root's, so hooks need -u until Landlock keeps it out of them.
constexpr uid_t kUser = 4242;
constexpr gid_t kGroup = 4243;
const std::string kUserName = "ddnsd-user";

void add_user(sandbox::Sandbox& box)
{
    box.put_etc("passwd", "root:x:0:0:root:/root:/bin/sh\nddnsd-user:x:4242:4243::/nonexistent:/usr/sbin/nologin\n",
                0644);
    box.put_etc("group", "root:x:0:\nddnsd-user:x:4243:\n", 0644);
}

// A file in /var/log that a program run as the daemon's user may write.
void put_users_log(sandbox::Sandbox& box, const std::string& name)
{
    box.put_log(name, "");
    ASSERT_EQ(::chown((box.log_dir() + "/" + name).c_str(), kUser, kGroup), 0);
}

// A sandbox with the daemon's user, its configuration for port, and program as /etc/hook.
void set_up(sandbox::Sandbox& box, std::uint16_t port, const std::string& program)
{
    box.put_etc("ddns.conf", conf_for(port));
    add_user(box);
    box.put_etc("hook", program, 0755);
}

// ddnsd started as the daemon's user, without root.
std::vector<std::string> started_by_user()
{
    return {"setpriv", "--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kGroup), "--clear-groups"};
}

// ddnsd with options, after user: -u and its argument, or a command that starts ddnsd as
// the user (started_by_user).
std::vector<std::string> command(const std::vector<std::string>& user, const std::vector<std::string>& options)
{
    std::vector<std::string> argv;
    const bool started_by = !user.empty() && user.front() == "setpriv";
    if (started_by)
        argv = user;
    argv.push_back(sandbox::ddnsd_path());
    if (!started_by)
        argv.insert(argv.end(), user.begin(), user.end());
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

// Writes down each run: its arguments and, from the kernel, the environment it was given.
constexpr const char* kRecordingHook = R"(#!/bin/sh
{ echo "argc=$# 1=$1 2=$2"; tr '\0' '\n' </proc/$$/environ; echo; } >>/var/log/hook.out
echo "hook ran: $1"
)";

TEST(HookE2E, EventsInOrderWithTheirArgumentsAndEnvironment)
{
    if (sandbox::paths_walk_from_emulators_prefix())
        GTEST_SKIP() << "the program's path cannot be walked under qemu-user's library prefix";
    fake::Server server(in_turn({
        answer("0", "203.0.113.10"),  // changed, the first success
        answer("0", "203.0.113.10"),  // nothing: the same address
        fake::plain_answer("<UserIP>203.0.113.10</UserIP>"),  // failed: no result code
        answer("7", "203.0.113.10"),  // nothing: still failing
        answer("0", "203.0.113.10"),  // recovered
        answer("0", "198.51.100.7"),  // changed
        answer("0", "300.1.2.3"),     // failed: no dotted address, though the log says success
        answer("0", "198.51.100.7"),  // recovered
    }));
    sandbox::Sandbox box;
    set_up(box, server.port(), kRecordingHook);
    put_users_log(box, "hook.out");
    (void)box.run({sandbox::ddnsd_path(), "-n", "-u", kUserName, "-x", "/etc/hook"}, 500);
    const std::string out = box.log_dir() + "/hook.out";
    for (std::size_t cycle = 1; cycle <= 8; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(eventually([&] { return cycles_ended(box.log()) >= cycle; }, 20000)) << box.log() << box.err();
        const std::optional<pid_t> daemon = pid_of(box, "ddnsd");
        ASSERT_TRUE(daemon.has_value());
        if (cycle < 8) {
            ASSERT_EQ(::kill(*daemon, SIGUSR1), 0);
        }
    }
    ASSERT_TRUE(eventually([&] { return count_lines(box.log(), P + "Hook recovered ended: exit status 0") == 2; },
                           20000))
        << box.log();

    const std::string expected =
        "argc=2 1=changed 2=203.0.113.10\n"
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
        "DDNSD_EVENT=changed\n"
        "DDNSD_ADDRESS=203.0.113.10\n"
        "DDNSD_PREVIOUS_ADDRESS=\n"
        "DDNSD_CONFIG=/etc/ddns.conf\n"
        "DDNSD_RECORD=Update IP =  203.0.113.10; UP Success!\n"
        "\n"
        "argc=2 1=failed 2=\n"
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
        "DDNSD_EVENT=failed\n"
        "DDNSD_ADDRESS=\n"
        "DDNSD_PREVIOUS_ADDRESS=203.0.113.10\n"
        "DDNSD_CONFIG=/etc/ddns.conf\n"
        "DDNSD_RECORD=Get Result Error!\n"
        "\n"
        "argc=2 1=recovered 2=203.0.113.10\n"
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
        "DDNSD_EVENT=recovered\n"
        "DDNSD_ADDRESS=203.0.113.10\n"
        "DDNSD_PREVIOUS_ADDRESS=203.0.113.10\n"
        "DDNSD_CONFIG=/etc/ddns.conf\n"
        "DDNSD_RECORD=Update IP =  203.0.113.10; UP Success!\n"
        "\n"
        "argc=2 1=changed 2=198.51.100.7\n"
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
        "DDNSD_EVENT=changed\n"
        "DDNSD_ADDRESS=198.51.100.7\n"
        "DDNSD_PREVIOUS_ADDRESS=203.0.113.10\n"
        "DDNSD_CONFIG=/etc/ddns.conf\n"
        "DDNSD_RECORD=Update IP =  198.51.100.7; UP Success!\n"
        "\n"
        "argc=2 1=failed 2=\n"
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
        "DDNSD_EVENT=failed\n"
        "DDNSD_ADDRESS=\n"
        "DDNSD_PREVIOUS_ADDRESS=198.51.100.7\n"
        "DDNSD_CONFIG=/etc/ddns.conf\n"
        "DDNSD_RECORD=\n"
        "\n"
        "argc=2 1=recovered 2=198.51.100.7\n"
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
        "DDNSD_EVENT=recovered\n"
        "DDNSD_ADDRESS=198.51.100.7\n"
        "DDNSD_PREVIOUS_ADDRESS=198.51.100.7\n"
        "DDNSD_CONFIG=/etc/ddns.conf\n"
        "DDNSD_RECORD=Update IP =  198.51.100.7; UP Success!\n"
        "\n";
    EXPECT_EQ(scratch::read_file(out), expected);
    EXPECT_EQ(scratch::read_file(out).find("secret"), std::string::npos);
    // The address that is not one stays in the log as it was.
    EXPECT_EQ(count_lines(box.log(), P + "Update IP =  300.1.2.3; UP Success!"), 1u) << box.log();
    // Each run's end, in the log and on standard output (a run that ended well), where the
    // program's output went too.
    for (const char* end : {"Hook changed ended: exit status 0", "Hook failed ended: exit status 0"}) {
        EXPECT_EQ(count_lines(box.log(), P + end), 2u) << box.log();
        EXPECT_EQ(count_lines(box.out(), P + end), 2u) << box.out();
    }
    EXPECT_EQ(count_lines(box.out(), "hook ran: changed"), 2u) << box.out();
    EXPECT_EQ(count_lines(box.out(), "hook ran: recovered"), 2u) << box.out();
    // Nothing left but the daemon and its hook process; no zombie.
    EXPECT_EQ(processes_in(box), (std::vector<std::string>{"ddnsd S", "ddnsd-hook S"}));
}

// A program that hangs, ignoring SIGTERM, and one that returns at once but leaves a child
// in its group: at the limit both are gone, while cycles went on and their events waited.
TEST(HookE2E, HangingProgramsAndTheirChildrenAreGoneAfterTheLimit)
{
    if (sandbox::paths_walk_from_emulators_prefix())
        GTEST_SKIP() << "the program's path cannot be walked under qemu-user's library prefix";
    struct Case {
        const char* what;
        const char* first_run;  // what the first run does after writing itself down
    };
    const Case cases[] = {
        {"hangs, deaf to SIGTERM", "trap '' TERM\nsleep 1000\n"},
        {"leaves a child behind", "sleep 1000 &\nexit 0\n"},
    };
    struct Running {
        std::unique_ptr<fake::Server> server;
        std::unique_ptr<sandbox::Sandbox> box;
    };
    std::vector<Running> running;
    for (const Case& c : cases) {
        Running r;
        r.server = std::make_unique<fake::Server>(in_turn(
            {answer("0", "203.0.113.10"), answer("0", "198.51.100.7"), answer("0", "192.0.2.1")}));
        r.box = std::make_unique<sandbox::Sandbox>();
        set_up(*r.box, r.server->port(),
               std::string("#!/bin/sh\necho \"$1 $2\" >>/var/log/hook.out\n[ \"$2\" = 203.0.113.10 ] || exit 0\n") +
                   c.first_run);
        put_users_log(*r.box, "hook.out");
        (void)r.box->run({sandbox::ddnsd_path(), "-n", "-u", kUserName, "-x", "/etc/hook"}, 500);
        running.push_back(std::move(r));
    }
    for (std::size_t i = 0; i < running.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        sandbox::Sandbox& box = *running[i].box;
        // Two more cycles while the first run goes on: each brings an event that waits.
        for (std::size_t cycle = 1; cycle <= 3; ++cycle) {
            ASSERT_TRUE(eventually([&] { return cycles_ended(box.log()) >= cycle; }, 20000)) << box.log();
            const std::optional<pid_t> daemon = pid_of(box, "ddnsd");
            ASSERT_TRUE(daemon.has_value());
            if (cycle < 3) {
                ASSERT_EQ(::kill(*daemon, SIGUSR1), 0);
            }
        }
        EXPECT_EQ(scratch::read_file(box.log_dir() + "/hook.out"), "changed 203.0.113.10\n");
        const std::vector<std::string> now = processes_in(box);
        EXPECT_EQ(std::count(now.begin(), now.end(), "sleep S"), 1) << testing::PrintToString(now);
    }
    for (std::size_t i = 0; i < running.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        sandbox::Sandbox& box = *running[i].box;
        // 30 s to SIGTERM, 5 more to SIGKILL, with a generous margin.
        ASSERT_TRUE(eventually([&] { return count_lines(box.log(), P + "Hook changed ended: exit status 0") == 2; },
                               60000))
            << box.log();
        const std::vector<std::string> log = sandbox::lines_of(box.log());
        std::vector<std::string> hook_records;
        std::copy_if(log.begin(), log.end(), std::back_inserter(hook_records),
                     [](const std::string& line) { return line.starts_with(P + "Hook"); });
        EXPECT_EQ(hook_records, (std::vector<std::string>{P + "Hook changed stopped at its time limit",
                                                          P + "Hook changed ended: exit status 0",
                                                          P + "Hook changed ended: exit status 0"}));
        EXPECT_EQ(scratch::read_file(box.log_dir() + "/hook.out"),
                  "changed 203.0.113.10\nchanged 198.51.100.7\nchanged 192.0.2.1\n");
        EXPECT_EQ(processes_in(box), (std::vector<std::string>{"ddnsd S", "ddnsd-hook S"}));
    }
}

TEST(HookE2E, ProgramsThatCannotBeTrustedAreRefusedAndNothingStarts)
{
    if (sandbox::paths_walk_from_emulators_prefix())
        GTEST_SKIP() << "the program's path cannot be walked under qemu-user's library prefix";
    struct Case {
        std::string program;
        std::string why;
    };
    const Case cases[] = {
        {"hook", "not an absolute path"},
        {"/etc/none", "No such file or directory"},
        {"/etc/hooks.d", "not a regular file"},
        {"/etc/link", "a symbolic link"},
        {"/etc/plain", "not executable"},
        {"/etc/group-writable", "writable by group or others"},
        {"/etc/world-writable", "writable by group or others"},
        {"/etc/someone-elses", "not owned by root"},
    };
    for (const Case& c : cases) {
        for (const char* mode : {"--check-config", "-n"}) {
            SCOPED_TRACE(c.program + " " + mode);
            fake::Server server(fake::answering(answer("0", "203.0.113.10")));
            sandbox::Sandbox box;
            box.put_etc("ddns.conf", conf_for(server.port()));
            const std::string script = "#!/bin/sh\nexit 0\n";
            box.put_etc("good", script, 0755);
            fs::create_directory(box.etc_dir() + "/hooks.d");
            fs::create_symlink("/etc/good", box.etc_dir() + "/link");
            box.put_etc("plain", script, 0644);
            box.put_etc("group-writable", script, 0775);
            box.put_etc("world-writable", script, 0757);
            box.put_etc("someone-elses", script, 0755);
            ASSERT_EQ(::chown((box.etc_dir() + "/someone-elses").c_str(), 1234, 1234), 0);
            const sandbox::Outcome outcome = box.run({sandbox::ddnsd_path(), mode, "-x", c.program}, 10000);
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.err, "ddnsd: hook " + c.program + ": " + c.why + "\n");
            EXPECT_EQ(outcome.out, "");
            EXPECT_EQ(box.log(), "");
            EXPECT_TRUE(server.requests().empty());
            EXPECT_FALSE(box.daemon_pid().has_value());
        }
    }
}

TEST(HookE2E, ProgramsThatMayBeTrustedAreAccepted)
{
    if (sandbox::paths_walk_from_emulators_prefix())
        GTEST_SKIP() << "the program's path cannot be walked under qemu-user's library prefix";
    struct Case {
        std::vector<std::string> user;
        mode_t mode;
        std::string first_line;
    };
    // Started by the user, only a program that user may read: its first line is checked.
    // Symbolic links on an interpreter's path (/bin, /usr/bin/sh here) are followed.
    const std::vector<std::string> as_user = {"-u", kUserName};
    const Case cases[] = {
        {as_user, 0700, "#!/bin/sh"},
        {as_user, 0755, "#!/bin/sh"},
        {as_user, 0500, "#!/bin/sh"},
        {started_by_user(), 0755, "#!/bin/sh"},
        {started_by_user(), 0755, "#!/usr/bin/env sh"},
        {as_user, 0755, "#! /usr/bin/env -S sh -e"},
        {as_user, 0755, "#!/usr/bin/env /bin/sh"},
        {as_user, 0755, "#!/bin/sh -e\t"},
    };
    for (const Case& c : cases) {
        {
            const std::vector<std::string>& user = c.user;
            const mode_t mode = c.mode;
            SCOPED_TRACE(testing::PrintToString(user) + " " + std::to_string(mode) + " " + c.first_line);
            sandbox::Sandbox box;
            set_up(box, 80, c.first_line + "\nexit 0\n");
            ASSERT_EQ(::chown((box.etc_dir() + "/ddns.conf").c_str(), kUser, kGroup), 0);
            put_users_log(box, "ddns.log");
            ::chmod((box.etc_dir() + "/hook").c_str(), mode);
            const sandbox::Outcome outcome = box.run(command(user, {"--check-config", "-x", "/etc/hook"}));
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_EQ(outcome.out, "ddnsd: /etc/ddns.conf: configuration OK\n");
        }
    }
}

// Under -u the program runs as that user and group with no other group; started as root
// without -u where there is no _ddnsd (the sandbox has none), as the daemon's free id.
TEST(HookE2E, UnderAUserTheProgramRunsAsThatUser)
{
    if (sandbox::paths_walk_from_emulators_prefix())
        GTEST_SKIP() << "the program's path cannot be walked under qemu-user's library prefix";
    struct Case {
        std::vector<std::string> user;
        const char* ids;
    };
    const Case cases[] = {
        {{"-u", "ddnsd-user"}, "ids 4242 4243 groups 4243"},
        {{}, "ids 64679 64679 groups 64679"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids);
        fake::Server server(fake::answering(answer("0", "203.0.113.10")));
        sandbox::Sandbox box;
        set_up(box, server.port(), "#!/bin/sh\necho \"ids $(id -u) $(id -g) groups $(id -G)\"\n");
        const sandbox::Outcome outcome = box.run(command(c.user, {"--once", "-x", "/etc/hook"}), 30000);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(count_lines(outcome.out, c.ids), 1u) << outcome.out << outcome.err;
        EXPECT_EQ(count_lines(box.log(), P + "Hook changed ended: exit status 0"), 1u) << box.log();
    }
}

// The program works from / with umask 022, whatever the daemon's own are: what it makes is
// not writable by all, and it holds no directory of the daemon's.
TEST(HookE2E, TheProgramRunsFromTheRootWithUmask022)
{
    if (sandbox::paths_walk_from_emulators_prefix())
        GTEST_SKIP() << "the program's path cannot be walked under qemu-user's library prefix";
    for (const char* mode : {"--once", "-n"}) {
        SCOPED_TRACE(mode);
        fake::Server server(fake::answering(answer("0", "203.0.113.10")));
        sandbox::Sandbox box;
        set_up(box, server.port(),
               "#!/bin/sh\necho \"umask $(umask) in $(pwd)\" >/var/log/made/said\n"
               "mkdir /var/log/made/dir\n: >/var/log/made/file\n");
        fs::create_directory(box.log_dir() + "/made");
        ASSERT_EQ(::chown((box.log_dir() + "/made").c_str(), kUser, kGroup), 0);
        (void)box.run({sandbox::ddnsd_path(), mode, "-u", kUserName, "-x", "/etc/hook"}, 30000);
        ASSERT_TRUE(eventually([&] { return count_lines(box.log(), P + "Hook changed ended: exit status 0") == 1; },
                               20000))
            << box.log() << box.err();
        EXPECT_EQ(scratch::read_file(box.log_dir() + "/made/said"), "umask 0022 in /\n");
        struct stat st {};
        ASSERT_EQ(::stat((box.log_dir() + "/made/dir").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        ASSERT_EQ(::stat((box.log_dir() + "/made/file").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
}

// A one-shot run waits for its hook, within the limit, and exits with its cycle's status.
TEST(HookE2E, OnceRunsTheHookAndWaitsForIt)
{
    if (sandbox::paths_walk_from_emulators_prefix())
        GTEST_SKIP() << "the program's path cannot be walked under qemu-user's library prefix";
    struct Case {
        std::string answer;
        int status;
        std::string written;
        std::string end;
    };
    const Case cases[] = {
        {answer("0", "203.0.113.10"), 0, "changed 203.0.113.10\n", "Hook changed ended: exit status 0"},
        {answer("0", "1.2"), 5, "failed \n", "Hook failed ended: exit status 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        fake::Server server(fake::answering(c.answer));
        sandbox::Sandbox box;
        set_up(box, server.port(),
               "#!/bin/sh\nsleep 2\necho \"$1 $2\" >>/var/log/hook.out\necho \"said by the hook\"\n"
               "[ \"$1\" = changed ] || exit 3\n");
        put_users_log(box, "hook.out");
        const sandbox::Outcome outcome =
            box.run({sandbox::ddnsd_path(), "--once", "-u", kUserName, "-x", "/etc/hook"}, 30000);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_EQ(scratch::read_file(box.log_dir() + "/hook.out"), c.written);
        // The program's standard output is the daemon's; its end is a failure when its status
        // is not 0.
        EXPECT_EQ(count_lines(outcome.out, "said by the hook"), 1u) << outcome.out;
        EXPECT_EQ(count_lines(c.status == 0 ? outcome.out : outcome.err, P + c.end), 1u) << outcome.out << outcome.err;
        EXPECT_EQ(count_lines(box.log(), P + c.end), 1u) << box.log();
        // The sandbox's first process records the status with a command of its own, which may
        // still be ending.
        EXPECT_TRUE(eventually([&] { return processes_in(box).empty(); }, 5000))
            << testing::PrintToString(processes_in(box));
    }
}

// The hook process killed: the daemon says so once and goes on updating. The daemon
// killed: the hook process and the program it runs end too.
TEST(HookE2E, EachProcessOutlivesNeitherTheOtherNorItsEnd)
{
    if (sandbox::paths_walk_from_emulators_prefix())
        GTEST_SKIP() << "the program's path cannot be walked under qemu-user's library prefix";
    fake::Server server(fake::answering(answer("0", "203.0.113.10")));
    sandbox::Sandbox box;
    set_up(box, server.port(), "#!/bin/sh\nexit 0\n");
    (void)box.run({sandbox::ddnsd_path(), "-n", "-u", kUserName, "-x", "/etc/hook"}, 500);
    ASSERT_TRUE(eventually([&] { return count_lines(box.log(), P + "Hook changed ended: exit status 0") == 1; },
                           20000))
        << box.log();
    const std::optional<pid_t> daemon = pid_of(box, "ddnsd");
    ASSERT_TRUE(daemon.has_value());
    const std::optional<pid_t> hook = child_of(*daemon, "ddnsd-hook");
    ASSERT_TRUE(hook.has_value());
    ASSERT_EQ(::kill(*hook, SIGKILL), 0);
    // The kill takes effect when the kernel gets to it, on a loaded machine maybe after the
    // next cycles have looked: those must find it gone.
    const auto hook_gone = [&] {
        const std::vector<std::string> now = processes_in(box);
        return std::none_of(now.begin(), now.end(),
                            [](const std::string& p) { return p.starts_with("ddnsd-hook ") && p != "ddnsd-hook Z"; });
    };
    ASSERT_TRUE(eventually(hook_gone, 20000)) << testing::PrintToString(processes_in(box));
    for (std::size_t cycle = 2; cycle <= 3; ++cycle) {
        ASSERT_EQ(::kill(*daemon, SIGUSR1), 0);
        ASSERT_TRUE(eventually([&] { return cycles_ended(box.log()) >= cycle; }, 20000)) << box.log();
    }
    EXPECT_EQ(count_lines(box.log(), P + "Hook process ended; no more hooks"), 1u) << box.log();
    EXPECT_EQ(processes_in(box), (std::vector<std::string>{"ddnsd S"}));

    // Another daemon whose program hangs; the daemon is killed.
    fake::Server second_server(fake::answering(answer("0", "203.0.113.10")));
    sandbox::Sandbox second;
    set_up(second, second_server.port(), "#!/bin/sh\nsleep 1000\n");
    (void)second.run({sandbox::ddnsd_path(), "-n", "-u", kUserName, "-x", "/etc/hook"}, 500);
    const auto sleeping = [&] {
        const std::vector<std::string> now = processes_in(second);
        return std::count(now.begin(), now.end(), "sleep S");
    };
    ASSERT_TRUE(eventually([&] { return sleeping() == 1; }, 20000)) << testing::PrintToString(processes_in(second));
    const std::optional<pid_t> second_daemon = pid_of(second, "ddnsd");
    ASSERT_TRUE(second_daemon.has_value());
    ASSERT_EQ(::kill(*second_daemon, SIGKILL), 0);
    // At most the hook process's exit is left, for the sandbox's first process to collect;
    // without a subreaper, also the exits of what the program started. Nothing runs.
    const bool subreaper = subreaper_possible();
    const auto all_gone = [&] {
        const std::vector<std::string> left = processes_in(second);
        if (subreaper)
            return left.empty() || left == std::vector<std::string>{"ddnsd-hook Z"};
        return std::all_of(left.begin(), left.end(), [](const std::string& p) { return p.ends_with(" Z"); });
    };
    EXPECT_TRUE(eventually(all_gone, 15000)) << testing::PrintToString(processes_in(second));
    EXPECT_EQ(count_lines(second.log(), P + "Hook changed stopped with the daemon"), 1u) << second.log();
}

// Set-ups where the fenced daemon, or another user than root, could change what the hook
// process runs: each stops the start, naming the program and why.
TEST(HookE2E, ProgramsSomeoneButRootCouldChangeAreRefused)
{
    if (sandbox::paths_walk_from_emulators_prefix())
        GTEST_SKIP() << "the program's path cannot be walked under qemu-user's library prefix";
    struct Case {
        std::string what;
        std::vector<std::string> user;  // the -u option, if any, or a command that starts ddnsd as that user
        std::string program;
        std::string why;
    };
    const std::vector<std::string> as_user = {"-u", kUserName};
    const Case cases[] = {
        {"started by the user that owns the program", started_by_user(), "/etc/hooks.d/users",
         "owned by the daemon's user, who could change it"},
        {"the daemon's user owns the program", as_user, "/etc/hooks.d/users",
         "owned by the daemon's user, who could change it"},
        {"another user owns the program", as_user, "/etc/hooks.d/someone-elses", "not owned by root"},
        {"the program is group-writable", as_user, "/etc/hooks.d/group-writable", "writable by group or others"},
        {"the daemon's user owns a directory", as_user, "/etc/users-dir/hook",
         "directory /etc/users-dir is owned by the daemon's user, who could change it"},
        {"another user owns a directory", as_user, "/etc/someone-elses-dir/hook",
         "directory /etc/someone-elses-dir is not owned by root"},
        {"a group-writable directory", as_user, "/etc/group-dir/hook",
         "directory /etc/group-dir is writable by group or others"},
        {"a sticky directory all may write", as_user, "/etc/sticky-dir/hook",
         "directory /etc/sticky-dir is writable by group or others"},
        {"a directory that is a symbolic link", as_user, "/etc/link-dir/hook",
         "directory /etc/link-dir is a symbolic link"},
        {"a directory high on the path", as_user, "/etc/hooks.d/good", "directory /etc is writable by group or others"},
        {"the daemon keeps root on purpose", {"-u", "root"}, "/etc/hooks.d/good",
         "the daemon would keep root, which could change it; give -u USER"},
        {"another user owns the interpreter", as_user, "/etc/hooks.d/others-interpreter",
         "interpreter /etc/hooks.d/someone-elses: not owned by root"},
        {"the interpreter is in another user's directory", as_user, "/etc/hooks.d/interpreter-in-others-dir",
         "interpreter /etc/someone-elses-dir/hook: directory /etc/someone-elses-dir is not owned by root"},
        {"the daemon's user owns the interpreter", as_user, "/etc/hooks.d/users-interpreter",
         "interpreter /etc/hooks.d/users: owned by the daemon's user, who could change it"},
        {"an interpreter's interpreter", as_user, "/etc/hooks.d/nested",
         "interpreter /etc/hooks.d/others-interpreter: interpreter /etc/hooks.d/someone-elses: not owned by root"},
        {"more interpreters in a row than are checked", as_user, "/etc/hooks.d/deep1",
         "interpreter /etc/hooks.d/deep2: interpreter /etc/hooks.d/deep3: interpreter /etc/hooks.d/deep4: "
         "interpreter /etc/hooks.d/deep5: a script for more than 4 interpreters in a row, which is not checked"},
        {"env -S runs another user's program", as_user, "/etc/hooks.d/env-split",
         "env runs /etc/hooks.d/someone-elses: not owned by root"},
        {"env runs another user's program", as_user, "/etc/hooks.d/env-plain",
         "env runs /etc/hooks.d/someone-elses: not owned by root"},
        {"env is given an option", as_user, "/etc/hooks.d/env-option",
         "env is given more than a program to run, which is not checked"},
        {"env finds nothing on the hook's PATH", as_user, "/etc/hooks.d/env-nothing",
         "env runs no-such-program-here: not found on the hook's PATH"},
        {"the program is on a noexec mount", as_user, "/etc/noexec/hook", "on a file system mounted noexec"},
        {"the interpreter is on a noexec mount", as_user, "/etc/hooks.d/noexec-interpreter",
         "interpreter /etc/noexec/hook: on a file system mounted noexec"},
        {"started by a user who cannot read the program", started_by_user(), "/etc/hooks.d/unreadable",
         "cannot be read to check what it runs: Permission denied"},
    };
    const std::string script = "#!/bin/sh\nexit 0\n";
    // Scripts whose first line names what the kernel, or env, runs for them.
    const std::pair<const char*, std::string> scripts[] = {
        {"others-interpreter", "#!/etc/hooks.d/someone-elses\n"},
        {"interpreter-in-others-dir", "#!/etc/someone-elses-dir/hook\n"},
        {"users-interpreter", "#!/etc/hooks.d/users\n"},
        {"nested", "#!/etc/hooks.d/others-interpreter\n"},
        {"deep1", "#!/etc/hooks.d/deep2\n"},
        {"deep2", "#!/etc/hooks.d/deep3\n"},
        {"deep3", "#!/etc/hooks.d/deep4\n"},
        {"deep4", "#!/etc/hooks.d/deep5\n"},
        {"deep5", "#!/bin/sh\n"},
        {"env-split", "#!/usr/bin/env -S /etc/hooks.d/someone-elses -e\n"},
        {"env-plain", "#!/usr/bin/env /etc/hooks.d/someone-elses\n"},
        {"env-option", "#!/usr/bin/env -i /bin/sh\n"},
        {"env-nothing", "#!/usr/bin/env no-such-program-here\n"},
        {"noexec-interpreter", "#!/etc/noexec/hook\n"},
    };
    for (const Case& c : cases) {
        for (const char* mode : {"--check-config", "-n"}) {
            SCOPED_TRACE(c.what + " " + mode);
            fake::Server server(fake::answering(answer("0", "203.0.113.10")));
            sandbox::Sandbox box;
            set_up(box, server.port(), script);
            const std::string etc = box.etc_dir();
            for (const char* dir : {"/hooks.d", "/users-dir", "/someone-elses-dir", "/group-dir", "/sticky-dir"}) {
                fs::create_directory(etc + dir);
                ::chmod((etc + dir).c_str(), 0755);
                box.put_etc(std::string(dir).substr(1) + "/hook", script, 0755);
            }
            ASSERT_EQ(::chown((etc + "/users-dir").c_str(), kUser, kGroup), 0);
            ASSERT_EQ(::chown((etc + "/someone-elses-dir").c_str(), 1234, 1234), 0);
            ::chmod((etc + "/group-dir").c_str(), 0775);
            ::chmod((etc + "/sticky-dir").c_str(), 01777);
            fs::create_directory_symlink("/etc/hooks.d", etc + "/link-dir");
            box.put_etc("hooks.d/good", script, 0755);
            box.put_etc("hooks.d/users", script, 0755);
            ASSERT_EQ(::chown((etc + "/hooks.d/users").c_str(), kUser, kGroup), 0);
            box.put_etc("hooks.d/someone-elses", script, 0755);
            ASSERT_EQ(::chown((etc + "/hooks.d/someone-elses").c_str(), 1234, 1234), 0);
            box.put_etc("hooks.d/group-writable", script, 0775);
            for (const auto& [name, first_line] : scripts)
                box.put_etc(std::string("hooks.d/") + name, first_line + "exit 0\n", 0755);
            box.put_etc("hooks.d/unreadable", script, 0711);
            fs::create_directory(etc + "/noexec");
            ::chmod((etc + "/noexec").c_str(), 0755);
            if (c.what == "a directory high on the path")
                ::chmod(etc.c_str(), 0775);
            // Readable by the daemon however it starts; the log too.
            ASSERT_EQ(::chown((etc + "/ddns.conf").c_str(), kUser, kGroup), 0);
            put_users_log(box, "ddns.log");
            // A noexec mount of the sandbox's own, holding a program that passes every other check.
            std::vector<std::string> argv = {
                "/bin/sh", "-c",
                "mount -t tmpfs -o noexec,mode=755 none /etc/noexec && cp /etc/hooks.d/good /etc/noexec/hook && "
                "exec \"$@\"",
                "sh"};
            const std::vector<std::string> started = command(c.user, {mode, "-x", c.program});
            argv.insert(argv.end(), started.begin(), started.end());
            const sandbox::Outcome outcome = box.run(argv, 10000);
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.err, "ddnsd: hook " + c.program + ": " + c.why + "\n");
            EXPECT_EQ(box.log(), "");
            EXPECT_TRUE(server.requests().empty());
            EXPECT_FALSE(box.daemon_pid().has_value());
        }
    }
}

// The program's directory is root's and writable by nobody else, so only root can swap its
// entries: here the test does, between the program and one the check refuses (writable by
// all), as fast as it can while events come. Only the program that was checked ever runs.
TEST(HookE2E, TheProgramThatRunsIsTheOneThatWasChecked)
{
    if (sandbox::paths_walk_from_emulators_prefix())
        GTEST_SKIP() << "the program's path cannot be walked under qemu-user's library prefix";
    constexpr std::size_t kEvents = 40;
    auto served = std::make_shared<std::atomic<std::size_t>>(0);
    fake::Scenario alternating;
    alternating.respond = [served](std::string_view) {
        return answer("0", served->fetch_add(1) % 2 == 0 ? "203.0.113.10" : "198.51.100.7");
    };
    fake::Server server(alternating);
    sandbox::Sandbox box;
    set_up(box, server.port(), "#!/bin/sh\nexit 0\n");
    const std::string dir = box.log_dir() + "/hooks.d";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0755);
    box.put_log("hooks.d/hook", "#!/bin/sh\necho checked >>/var/log/ran\n");
    ::chmod((dir + "/hook").c_str(), 0755);
    box.put_log("hooks.d/other", "#!/bin/sh\necho refused >>/var/log/ran\n");
    ::chmod((dir + "/other").c_str(), 0757);
    put_users_log(box, "ran");
    (void)box.run({sandbox::ddnsd_path(), "-n", "-u", kUserName, "-x", "/var/log/hooks.d/hook"}, 500);
    const auto runs_ended = [&] {
        std::size_t n = 0;
        for (const std::string& line : sandbox::lines_of(box.log()))
            n += line.starts_with(P + "Hook changed ended: ");
        return n;
    };
    ASSERT_TRUE(eventually([&] { return runs_ended() == 1; }, 20000)) << box.log() << box.err();

    std::atomic<bool> swapping = true;
    std::atomic<std::size_t> swaps = 0;
    std::thread swapper([&] {
        const UniqueFd at{::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
        while (swapping && ::renameat2(at.get(), "hook", at.get(), "other", RENAME_EXCHANGE) == 0)
            ++swaps;
    });
    for (std::size_t event = 2; event <= kEvents; ++event) {
        SCOPED_TRACE(event);
        const std::optional<pid_t> daemon = pid_of(box, "ddnsd");
        ASSERT_TRUE(daemon.has_value());
        ASSERT_EQ(::kill(*daemon, SIGUSR1), 0);
        ASSERT_TRUE(eventually([&] { return runs_ended() == event; }, 20000)) << box.log();
    }
    swapping = false;
    swapper.join();
    EXPECT_GT(swaps.load(), kEvents);
    const std::string ran = scratch::read_file(box.log_dir() + "/ran");
    EXPECT_EQ(ran.find("refused"), std::string::npos) << ran;
    // Each run either ran the program it checked or refused the one it found.
    const std::size_t refused = count_lines(box.log(), P + "Hook changed ended: exit status 126");
    EXPECT_EQ(count_lines(ran, "checked") + refused, kEvents) << ran << box.log();
    EXPECT_EQ(count_lines(box.log(), P + "Hook not run: /var/log/hooks.d/hook: writable by group or others"),
              refused)
        << box.log();
}

// Neither the hook process nor the program it runs holds a capability, nor could gain one.
TEST(HookE2E, TheHookProcessAndItsProgramHoldNoCapability)
{
    if (sandbox::paths_walk_from_emulators_prefix())
        GTEST_SKIP() << "the program's path cannot be walked under qemu-user's library prefix";
    fake::Server server(fake::answering(answer("0", "203.0.113.10")));
    sandbox::Sandbox box;
    set_up(box, server.port(), "#!/bin/sh\ngrep ^Cap /proc/$$/status >>/var/log/caps\n");
    put_users_log(box, "caps");
    (void)box.run({sandbox::ddnsd_path(), "-n", "-u", kUserName, "-x", "/etc/hook"}, 500);
    ASSERT_TRUE(eventually([&] { return count_lines(box.log(), P + "Hook changed ended: exit status 0") == 1; },
                           20000))
        << box.log() << box.err();
    const std::optional<pid_t> daemon = pid_of(box, "ddnsd");
    ASSERT_TRUE(daemon.has_value());
    const std::optional<pid_t> hook = child_of(*daemon, "ddnsd-hook");
    ASSERT_TRUE(hook.has_value());
    std::string status_caps;
    for (const std::string& line : sandbox::lines_of(scratch::read_file("/proc/" + std::to_string(*hook) + "/status")))
        if (line.starts_with("Cap"))
            status_caps += line + "\n";
    const std::string none =
        "CapInh:\t0000000000000000\n"
        "CapPrm:\t0000000000000000\n"
        "CapEff:\t0000000000000000\n"
        "CapBnd:\t0000000000000000\n"
        "CapAmb:\t0000000000000000\n";
    EXPECT_EQ(status_caps, none);
    EXPECT_EQ(scratch::read_file(box.log_dir() + "/caps"), none);
}

// A detached daemon with a hook lets go of the start command's output: a reader of it sees
// its end once the command returns, while the hook process runs on with /dev/null instead.
TEST(HookE2E, TheStartLetsGoOfItsCallersOutput)
{
    if (sandbox::paths_walk_from_emulators_prefix())
        GTEST_SKIP() << "the program's path cannot be walked under qemu-user's library prefix";
    fake::Server server(fake::answering(answer("0", "203.0.113.10")));
    sandbox::Sandbox box;
    set_up(box, server.port(), "#!/bin/sh\necho \"$1\" >>/var/log/hook.out\necho \"said by the hook\"\n");
    put_users_log(box, "hook.out");
    const std::string start = sandbox::ddnsd_path() + " -u " + kUserName + " -x /etc/hook";
    const sandbox::Outcome outcome =
        box.run({"/bin/sh", "-c", "out=$(" + start + " 2>&1); status=$?; echo \"$out\" >&2; echo \"status $status\""},
                20000);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "status 0\n");
    ASSERT_TRUE(eventually([&] { return scratch::read_file(box.log_dir() + "/hook.out") == "changed\n"; }, 20000))
        << box.log();
    const std::optional<pid_t> daemon = box.daemon_pid();
    ASSERT_TRUE(daemon.has_value());
    const std::optional<pid_t> hook = child_of(*daemon, "ddnsd-hook");
    ASSERT_TRUE(hook.has_value());
    for (const int fd : {0, 1, 2}) {
        SCOPED_TRACE(fd);
        std::error_code error;
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*hook) + "/fd/" + std::to_string(fd), error).string(),
                  "/dev/null");
    }
}

// What a run starts that leaves its process group (setsid, setpgid, a double fork) ends with
// the run, and with the daemon.
TEST(HookE2E, WhatAHookStartsEndsWithItsRun)
{
    if (sandbox::paths_walk_from_emulators_prefix())
        GTEST_SKIP() << "the program's path cannot be walked under qemu-user's library prefix";
    if (!subreaper_possible())
        GTEST_SKIP() << "no subreaper here: what leaves the group goes to the sandbox's first process";
    const std::string escapes =
        "setsid sleep 1000 &\n"
        "perl -e 'setpgrp(0, 0); exec \"sleep\", \"1001\"' &\n"
        "setsid sh -c 'sleep 1002 & exit 0' &\n";
    struct Case {
        const char* what;
        std::string program;
        bool stop_daemon;
    };
    const Case cases[] = {
        {"the run ends", "#!/bin/sh\n" + escapes + "sleep 1\nexit 0\n", false},
        {"the daemon stops", "#!/bin/sh\n" + escapes + "sleep 1000\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Server server(fake::answering(answer("0", "203.0.113.10")));
        sandbox::Sandbox box;
        set_up(box, server.port(), c.program);
        (void)box.run({sandbox::ddnsd_path(), "-n", "-u", kUserName, "-x", "/etc/hook"}, 500);
        const auto sleeping = [&] {
            const std::vector<std::string> now = processes_in(box);
            return std::count(now.begin(), now.end(), "sleep S");
        };
        ASSERT_TRUE(eventually([&] { return sleeping() >= 3; }, 20000)) << testing::PrintToString(processes_in(box));
        if (c.stop_daemon) {
            const std::optional<pid_t> daemon = pid_of(box, "ddnsd");
            ASSERT_TRUE(daemon.has_value());
            ASSERT_EQ(::kill(*daemon, SIGTERM), 0);
            // SIGTERM to the group, SIGKILL 5 s later at most, with a generous margin.
            EXPECT_TRUE(eventually(
                [&] {
                    const std::vector<std::string> left = processes_in(box);
                    return left.empty() || left == std::vector<std::string>{"ddnsd-hook Z"};
                },
                30000))
                << testing::PrintToString(processes_in(box));
        } else {
            ASSERT_TRUE(eventually(
                [&] { return count_lines(box.log(), P + "Hook changed ended: exit status 0") == 1; }, 20000))
                << box.log();
            EXPECT_TRUE(eventually(
                [&] { return processes_in(box) == std::vector<std::string>{"ddnsd S", "ddnsd-hook S"}; }, 15000))
                << testing::PrintToString(processes_in(box));
        }
    }
}

// A start that cannot start the hook process it was asked for fails, saying why: with so few
// descriptors allowed that the daemon has none left for the hook process's pipe.
TEST(HookE2E, AStartWithoutItsHookProcessFails)
{
    if (sandbox::paths_walk_from_emulators_prefix())
        GTEST_SKIP() << "the program's path cannot be walked under qemu-user's library prefix";
    if (DDNSD_EMULATED)
        GTEST_SKIP() << "qemu-user holds descriptors of its own: the limits count differently there";
    struct Case {
        const char* limit;
        bool foreground;
    };
    const Case cases[] = {{"--nofile=5", false}, {"--nofile=6", false}, {"--nofile=5", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.limit) + (c.foreground ? " -n" : ""));
        fake::Server server(fake::answering(answer("0", "203.0.113.10")));
        sandbox::Sandbox box;
        // A program, not a script: checking a script's interpreter takes descriptors too.
        set_up(box, server.port(), scratch::read_file("/bin/true"));
        // Descriptors the test's runner left open would take some of the few numbers allowed;
        // a sanitizer build's leak check at exit needs some of its own.
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec 3<&- 4<&- 5<&- 6<&-; exec \"$@\"", "sh",
                                         "env", "ASAN_OPTIONS=detect_leaks=0", "prlimit", c.limit, "--",
                                         sandbox::ddnsd_path(), "-u", kUserName, "-x", "/etc/hook"};
        if (c.foreground)
            argv.emplace_back("-n");
        const sandbox::Outcome outcome = box.run(argv, 20000);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "ddnsd: cannot start the hook process: Too many open files\n");
        EXPECT_FALSE(box.daemon_pid().has_value());
        EXPECT_TRUE(server.requests().empty());
    }
}

}  // namespace
