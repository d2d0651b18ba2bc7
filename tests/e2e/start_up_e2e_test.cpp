// What the real ddnsd inherits or meets at start-up cannot fool it: a second daemon for the
// same account, signals its starter ignored or blocked, a file-size limit, a log that would
// drop every record, a missing /var/log.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

const std::string P = "Run DDNS Update:  ";
const std::string kSuccess = P + "Update IP =  203.0.113.10; UP Success!";

std::string conf_for(std::uint16_t port)
{
    return "DDNS_ZUNA_USER carol\nDDNS_ZUNA_PWD secret\nDATA_TYPE Plain\nDDNS_SERVER 127.0.0.1\nPORT " +
           std::to_string(port) + "\nSCRIPT_NAME /ddns/update.php\n";
}

std::string ok_answer() { return fake::plain_answer(fake::result_body("0", "203.0.113.10")); }

// Runs a shell command inside the sandbox after the daemon's start: "$0" is ddnsd.
std::vector<std::string> shell(const std::string& script)
{
    return {"/bin/sh", "-c", script, sandbox::ddnsd_path()};
}

// Waits (bounded) until pred holds.
bool eventually(const std::function<bool()>& pred, int timeout_ms)
{
    const auto until = steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The pid the sandbox's processes see for a process of it (the last NSpid field).
std::string inner_pid(pid_t pid)
{
    const std::string status = scratch::read_file("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("NSpid:");
    if (at == std::string::npos)
        return {};
    const std::string line = status.substr(at, status.find('\n', at) - at);
    return line.substr(line.find_last_of(" \t") + 1);
}

TEST(StartUpE2E, OneDaemonPerConfigurationFile)
{
    fake::Server server(fake::answering(ok_answer()));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for(server.port()));
    box.put_etc("work.conf", conf_for(server.port()));
    // The first daemon starts; a second start on the same file is refused with the first's pid;
    // a start on another file runs; a one-shot run needs no lock.
    const sandbox::Outcome outcome = box.run(shell(
        "\"$0\" || exit 10; sleep 1; \"$0\" 2>/var/log/second.err; echo $? >/var/log/second.status;"
        " \"$0\" -f /etc/work.conf -l /var/log/work.log || exit 11;"
        " \"$0\" --once -l /var/log/once.log 2>/dev/null || exit 12"), 30000);
    ASSERT_EQ(outcome.status, 0) << outcome.err;

    const std::optional<pid_t> first = box.daemon_pid();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(scratch::read_file(box.log_dir() + "/second.status"), "1\n");
    EXPECT_EQ(scratch::read_file(box.log_dir() + "/second.err"),
              "ddnsd: a daemon already runs for /etc/ddns.conf (pid " + inner_pid(*first) + ")\n");
    // Two daemons, each with its own log; the refused start wrote nothing and posted nothing.
    ASSERT_TRUE(eventually([&] { return sandbox::lines_of(scratch::read_file(box.log_dir() + "/work.log")).size() >= 7; }, 20000));
    ASSERT_TRUE(eventually([&] { return sandbox::lines_of(box.log()).size() >= 7; }, 20000));
    EXPECT_EQ(sandbox::lines_of(box.log()).size(), 7u) << box.log();
    EXPECT_EQ(sandbox::lines_of(box.log()).back(), kSuccess);
    EXPECT_EQ(server.requests().size(), 3u);  // the first daemon, the other file's, the one-shot run
}

// What the starter ignored or blocked is put back: the start command tells the truth, and
// SIGTERM still ends the daemon.
TEST(StartUpE2E, SignalStateOfTheStarterIsNotInherited)
{
    struct Case {
        const char* what;
        std::string start;  // shell words that start "$0"
    };
    // perl sets a disposition and a mask that survive exec, as any starter's would.
    const Case cases[] = {
        {"SIGCHLD ignored", "trap '' CHLD; exec \"$0\""},
        {"SIGTERM ignored", "trap '' TERM; exec \"$0\""},
        {"SIGTERM blocked", "exec perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGTERM)); exec @ARGV' \"$0\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Server server(fake::answering(ok_answer()));
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", conf_for(server.port()));
        const sandbox::Outcome outcome = box.run(shell(c.start));
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        ASSERT_TRUE(box.wait_for_log_lines(7, 20000)) << box.log();
        const std::optional<pid_t> pid = box.daemon_pid();
        ASSERT_TRUE(pid.has_value());
        ASSERT_EQ(::kill(*pid, SIGTERM), 0);
        EXPECT_TRUE(eventually([&] { return !box.daemon_pid().has_value(); }, 10000)) << "SIGTERM did not end it";
    }
}

// A write past a file-size limit fails and the record is dropped; the daemon lives on.
TEST(StartUpE2E, FileSizeLimitDropsRecordsInsteadOfTheDaemon)
{
    fake::Server server(fake::answering(ok_answer()));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for(server.port()));
    const std::string old_log(4096, 'x');
    box.put_log("ddns.log", old_log.substr(0, 4095) + "\n");
    // ulimit -f counts blocks of 1024 bytes: the log is already at the limit.
    const sandbox::Outcome outcome = box.run(shell("ulimit -f 4; exec \"$0\""));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_TRUE(server.wait_for_connections(1, 20000));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(box.daemon_pid().has_value()) << "the daemon died at the limit";
    EXPECT_EQ(box.log(), old_log.substr(0, 4095) + "\n");
}

// Start-up warns on the terminal about a log that would drop every record, and still starts.
TEST(StartUpE2E, WarnsAboutALogThatWouldDropEveryRecord)
{
    struct Case {
        const char* what;
        std::function<void(sandbox::Sandbox&)> plant;
        std::string prefix;  // run before the daemon, inside
        std::string problem;
    };
    const Case cases[] = {
        {"a symbolic link", [](sandbox::Sandbox& box) { fs::create_symlink("/tmp/elsewhere", box.log_dir() + "/ddns.log"); },
         "", "is a symbolic link"},
        {"a second link", [](sandbox::Sandbox& box) {
             box.put_log("ddns.log", "");
             fs::create_hard_link(box.log_dir() + "/ddns.log", box.log_dir() + "/ddns.log.backup");
         }, "", "has more than one link"},
        {"a directory", [](sandbox::Sandbox& box) { fs::create_directory(box.log_dir() + "/ddns.log"); },
         "", "is a directory"},
        // Root without the capability to override file permissions.
        {"a file root cannot write", [](sandbox::Sandbox& box) {
             box.put_log("ddns.log", "");
             fs::permissions(box.log_dir() + "/ddns.log", fs::perms::owner_read);
         }, "exec setpriv --bounding-set=-dac_override,-dac_read_search --inh-caps=-all ", "is not writable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", conf_for(fake::refusing_port()));
        c.plant(box);
        const sandbox::Outcome outcome = box.run(shell(c.prefix + "\"$0\""));
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err,
                  "ddnsd: warning: the log /var/log/ddns.log " + c.problem + ": its records will be lost\n");
        EXPECT_TRUE(eventually([&] { return box.daemon_pid().has_value(); }, 10000));
    }
    // A log the daemon can write, or will create, gives no warning.
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for(fake::refusing_port()));
    EXPECT_EQ(box.run({sandbox::ddnsd_path()}).err, "");
}

// Without /var/log the daemon works in / rather than keeping the starter's directory.
TEST(StartUpE2E, MissingLogDirectoryLeavesTheDaemonInTheRoot)
{
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for(fake::refusing_port()));
    const sandbox::Outcome outcome =
        box.run(shell("mount -t tmpfs tmpfs /var && mkdir /var/work && cd /var/work && exec \"$0\""));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "ddnsd: warning: the log /var/log/ddns.log cannot be created: its directory does not "
                           "exist: its records will be lost\n");
    std::optional<pid_t> pid;
    ASSERT_TRUE(eventually([&] { return (pid = box.daemon_pid()).has_value(); }, 10000));
    const std::string proc = "/proc/" + std::to_string(*pid);
    struct stat cwd {};
    struct stat root {};
    ASSERT_EQ(::stat((proc + "/cwd").c_str(), &cwd), 0);
    ASSERT_EQ(::stat((proc + "/root").c_str(), &root), 0);
    EXPECT_EQ(cwd.st_ino, root.st_ino);
    EXPECT_EQ(cwd.st_dev, root.st_dev);
}

}  // namespace
