// The real ddnsd, started as a user would in a private namespace: exit status, standard
// error, the activity log and the detached process's state in /proc.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

const std::regex kTimeStamp(
    "Run DDNS Update:  (Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"
    "(  [1-9]| [12][0-9]| 3[01]) [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4,}");

// Everything the daemon needs to start; the server refuses, so each exchange fails at once.
std::string valid_conf()
{
    return "DDNS_ZUNA_USER user\n"
           "DDNS_ZUNA_PWD secret\n"
           "DATA_TYPE Plain\n"
           "DDNS_SERVER 127.0.0.1\n"
           "PORT " +
           std::to_string(fake::refusing_port()) +
           "\n"
           "SCRIPT_NAME /ddns/update\n";
}

// Fails the test, rather than skipping it, when the namespaces cannot be set up.
sandbox::Outcome start(sandbox::Sandbox& box, const std::vector<std::string>& argv)
{
    sandbox::Outcome outcome = box.run(argv);
    EXPECT_NE(outcome.status, -1) << "ddnsd did not end in the sandbox (can unshare run here?): "
                                  << outcome.err;
    return outcome;
}

// /proc/PID/stat after the command name: state, ppid, pgrp, session, tty_nr.
struct ProcStat {
    char state = '?';
    pid_t ppid = -1;
    pid_t pgrp = -1;
    pid_t session = -1;
    int tty_nr = -1;
};

std::optional<ProcStat> proc_stat(pid_t pid)
{
    const std::string stat = scratch::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(stat.substr(close + 2));
    ProcStat s;
    if (!(rest >> s.state >> s.ppid >> s.pgrp >> s.session >> s.tty_nr))
        return std::nullopt;
    return s;
}

// The detached daemon, once it is there (bounded).
std::optional<pid_t> wait_for_daemon(const sandbox::Sandbox& box)
{
    const auto until = steady_clock::now() + std::chrono::seconds(10);
    while (steady_clock::now() < until) {
        if (const auto pid = box.daemon_pid()) {
            const auto stat = proc_stat(*pid);
            // The intermediate process also bears the name; the daemon leads no session.
            if (stat && stat->state != 'Z' && stat->session != *pid)
                return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

std::vector<std::string> open_descriptors(pid_t pid)
{
    std::vector<std::string> fds;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        fds.push_back(entry.path().filename().string());
    return fds;
}

TEST(SpineE2E, ReturnsAtOnceAndTheDaemonOpensTheLogWithATimeStamp)
{
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", valid_conf());
    const sandbox::Outcome outcome = start(box, {sandbox::ddnsd_path()});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, "");

    ASSERT_TRUE(box.wait_for_log_lines(1, 10000)) << "log: " << box.log();
    const std::vector<std::string> lines = sandbox::lines_of(box.log());
    EXPECT_TRUE(std::regex_match(lines.at(0), kTimeStamp)) << lines.at(0);
    EXPECT_TRUE(wait_for_daemon(box).has_value());

    // Created by the daemon, whose file-creation mask is 0, and still not writable by others.
    struct stat st {};
    ASSERT_EQ(::stat((box.log_dir() + "/ddns.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(SpineE2E, DaemonIsDetachedFromTerminalSessionAndDescriptors)
{
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", valid_conf());
    const sandbox::Outcome outcome = start(box, {sandbox::ddnsd_path()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto pid = wait_for_daemon(box);
    ASSERT_TRUE(pid.has_value());
    const std::string proc = "/proc/" + std::to_string(*pid);

    const auto stat = proc_stat(*pid);
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->tty_nr, 0) << "controlling terminal";
    // The session and group are those of the intermediate process that called setsid: new
    // ones, led by a process that exits, so the daemon can gain no terminal.
    EXPECT_NE(stat->session, ::getsid(0));
    EXPECT_NE(stat->session, *pid);
    EXPECT_EQ(stat->pgrp, stat->session);

    // Once the first exchange is over: the session leader has long exited, the standard
    // descriptors are closed, and between cycles nothing at all is held open.
    ASSERT_TRUE(box.wait_for_log_lines(2, 15000)) << box.log();
    const auto leader = proc_stat(stat->session);
    EXPECT_TRUE(!leader || leader->state == 'Z') << "the session leader is still running";
    std::vector<std::string> fds;
    const auto until = steady_clock::now() + std::chrono::seconds(10);
    do {
        fds = open_descriptors(*pid);
        if (fds.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (steady_clock::now() < until);
    EXPECT_TRUE(fds.empty()) << "open descriptor " << fds.front();

    // The working directory is the sandbox's /var/log (the same directory, seen from here).
    struct stat cwd {};
    struct stat log_dir {};
    ASSERT_EQ(::stat((proc + "/cwd").c_str(), &cwd), 0);
    ASSERT_EQ(::stat(box.log_dir().c_str(), &log_dir), 0);
    EXPECT_EQ(cwd.st_dev, log_dir.st_dev);
    EXPECT_EQ(cwd.st_ino, log_dir.st_ino);

    EXPECT_NE(scratch::read_file(proc + "/status").find("\nUmask:\t0000\n"), std::string::npos);
}

TEST(SpineE2E, ConfigurationWarningsGoToStandardErrorAndTheDaemonStillStarts)
{
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", "# account\n" + valid_conf() + "  PORTS 80 \n\n= 80\r\nUSER 1\n");
    const sandbox::Outcome outcome = start(box, {sandbox::ddnsd_path()});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "Unknown var name at line   PORTS 80 : line ignored\n"
                           "Zero-length var name at line = 80 : line ignored\n");
    EXPECT_EQ(outcome.out, "");
    ASSERT_TRUE(box.wait_for_log_lines(1, 10000));
    EXPECT_TRUE(std::regex_match(sandbox::lines_of(box.log()).at(0), kTimeStamp)) << box.log();
    EXPECT_TRUE(wait_for_daemon(box).has_value());
}

TEST(SpineE2E, MissingConfigurationStopsBeforeDetaching)
{
    sandbox::Sandbox box;
    // The machine's own /etc shows through the sandbox; removing the file inside hides it
    // there only, whatever this machine has.
    const sandbox::Outcome outcome =
        start(box, {"/bin/sh", "-c", "rm -f /etc/ddns.conf && exec \"$0\"", sandbox::ddnsd_path()});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "ddnsd: cannot open /etc/ddns.conf: No such file or directory\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(box.daemon_pid().has_value());
    EXPECT_FALSE(fs::exists(box.log_dir() + "/ddns.log"));
}

TEST(SpineE2E, ExistingLogIsContinuedOrEmptiedPastTheLimit)
{
    const std::string stamp = "<time stamp>";
    const std::string set = "Run DDNS Update:  Set Server IP OK!";
    const std::string refused =
        "Run DDNS Update:  Do'nt connect DDNS Server ,Please check Network Set!";
    struct Case {
        const char* what;
        std::string log;
        std::vector<std::string> after_first_cycle;
    };
    const Case cases[] = {
        {"short log", "earlier line\n", {"earlier line", stamp, set, refused}},
        // The time stamp makes it larger than the limit; the next record empties it first.
        {"exactly at the limit", std::string(921599, 'x') + "\n", {set, refused}},
        {"one byte past the limit", std::string(921600, 'x') + "\n", {stamp, set, refused}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", valid_conf());
        box.put_log("ddns.log", c.log);
        const sandbox::Outcome outcome = start(box, {sandbox::ddnsd_path()});
        ASSERT_EQ(outcome.status, 0) << outcome.err;

        // The first cycle ends with the refused connection (bounded wait).
        std::vector<std::string> lines;
        const auto until = steady_clock::now() + std::chrono::seconds(15);
        while (steady_clock::now() < until) {
            lines = sandbox::lines_of(box.log());
            if (!lines.empty() && lines.back() == refused)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Compared line by line, so a failure does not print the whole old log.
        ASSERT_EQ(lines.size(), c.after_first_cycle.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& expected = c.after_first_cycle[i];
            const bool ok = expected == stamp ? std::regex_match(lines[i], kTimeStamp)
                                              : lines[i] == expected;
            EXPECT_TRUE(ok) << "line " << i << ": " << lines[i].substr(0, 100);
        }
    }
}

TEST(SpineE2E, NextCycleFollowsAFailedExchangeAfterTheFullPause)
{
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", valid_conf());
    const sandbox::Outcome outcome = start(box, {sandbox::ddnsd_path()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;

    // The first cycle: its time stamp, then the exchange's records ending in a failure.
    ASSERT_TRUE(box.wait_for_log_lines(3, 15000)) << box.log();
    const auto first_cycle_seen = steady_clock::now();

    // The second time stamp comes 40 seconds after the exchange ended (bounded wait).
    std::vector<std::string> lines;
    const auto until = first_cycle_seen + std::chrono::seconds(75);
    while (lines.size() < 4 && steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        lines = sandbox::lines_of(box.log());
    }
    ASSERT_GE(lines.size(), 4u) << box.log();
    EXPECT_GE(steady_clock::now() - first_cycle_seen, std::chrono::seconds(39));

    EXPECT_TRUE(std::regex_match(lines[0], kTimeStamp)) << lines[0];
    EXPECT_EQ(lines[1], "Run DDNS Update:  Set Server IP OK!");
    EXPECT_EQ(lines[2], "Run DDNS Update:  Do'nt connect DDNS Server ,Please check Network Set!");
    EXPECT_TRUE(std::regex_match(lines[3], kTimeStamp)) << lines[3];
}

}  // namespace
