// The real ddnsd, started as a user would in a private namespace: exit status, standard
// error, the activity log and the detached process's state in /proc.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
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
    // The starter leaves descriptors open, some far above the first 256.
    const sandbox::Outcome outcome =
        start(box, {"/bin/bash", "-c", "exec 5</dev/null 300</dev/null 1000</dev/null; exec \"$0\"",
                    sandbox::ddnsd_path()});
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
    // descriptors are closed, and between cycles only four are held open: the lock for the
    // configuration (a listening socket with an abstract name), the pause's timer, the
    // netlink socket that watches the addresses, and the log, which the daemon keeps since
    // it no longer runs as root (the sandbox has no _ddnsd: a free uid) and may not be able
    // to create it again.
    ASSERT_TRUE(box.wait_for_log_lines(2, 15000)) << box.log();
    const auto leader = proc_stat(stat->session);
    EXPECT_TRUE(!leader || leader->state == 'Z') << "the session leader is still running";
    std::vector<std::string> fds;
    const auto until = steady_clock::now() + std::chrono::seconds(10);
    do {
        fds = open_descriptors(*pid);
        if (fds.size() == 4)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (steady_clock::now() < until);
    ASSERT_EQ(fds.size(), 4u) << "open descriptors: " << fds.size();
    std::vector<std::string> sockets;
    int timers = 0;
    int logs = 0;
    for (const std::string& fd : fds) {
        std::error_code ec;
        const std::string target = fs::read_symlink(proc + "/fd/" + fd, ec).string();
        if (target == "anon_inode:[timerfd]")
            ++timers;
        else if (target.size() > 9 && target.compare(target.size() - 9, 9, "/ddns.log") == 0)
            ++logs;
        else if (target.rfind("socket:[", 0) == 0)
            sockets.push_back(target.substr(8, target.size() - 9));
        else
            ADD_FAILURE() << "descriptor " << fd << " is " << target;
    }
    EXPECT_EQ(timers, 1);
    EXPECT_EQ(logs, 1);
    ASSERT_EQ(sockets.size(), 2u);
    // "Num RefCount Protocol Flags Type St Inode Path": listening (flag 00010000), stream
    // (0001), named "@ddnsd MAJOR:MINOR:INODE/ddns.conf".
    int listed = 0;
    for (const std::string& line : sandbox::lines_of(scratch::read_file(proc + "/net/unix"))) {
        std::istringstream words(line);
        std::string num, refs, protocol, flags, type, state, its_inode, path;
        words >> num >> refs >> protocol >> flags >> type >> state >> its_inode;
        std::getline(words >> std::ws, path);
        if (std::find(sockets.begin(), sockets.end(), its_inode) == sockets.end())
            continue;
        ++listed;
        EXPECT_EQ(flags, "00010000") << line;
        EXPECT_EQ(type, "0001") << line;
        EXPECT_EQ(path.rfind("@ddnsd ", 0), 0u) << line;
        EXPECT_TRUE(path.size() > 10 && path.compare(path.size() - 10, 10, "/ddns.conf") == 0) << line;
    }
    EXPECT_EQ(listed, 1) << "the lock";
    // "sk Eth Pid Groups Rmem Wmem Dump Locks Drops Inode": a route socket (0) in the groups
    // of IPv4 addresses (0x10) and routes (0x40).
    int watching = 0;
    for (const std::string& line : sandbox::lines_of(scratch::read_file(proc + "/net/netlink"))) {
        std::istringstream words(line);
        std::string sk, eth, port, groups, rmem, wmem, dump, locks, drops, its_inode;
        words >> sk >> eth >> port >> groups >> rmem >> wmem >> dump >> locks >> drops >> its_inode;
        if (std::find(sockets.begin(), sockets.end(), its_inode) == sockets.end())
            continue;
        ++watching;
        EXPECT_EQ(eth, "0") << line;
        EXPECT_EQ(groups, "00000050") << line;
    }
    EXPECT_EQ(watching, 1) << "the watch on the addresses";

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
    EXPECT_EQ(outcome.err, "Unknown var name at line 8 (PORTS) : line ignored\n"
                           "Zero-length var name at line 10 : line ignored\n");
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

// What stands at /etc/ddns.conf, or what it says, can make the start command fail, but never
// hang it: one line on standard error says why, and no daemon is left.
TEST(SpineE2E, StartUpRefusesWhatItCannotReadOrSend)
{
    struct Case {
        const char* what;
        std::function<void(sandbox::Sandbox&)> plant;
        std::string err;
    };
    const std::string base = valid_conf();
    const Case cases[] = {
        {"a FIFO", [](sandbox::Sandbox& box) { ASSERT_EQ(::mkfifo((box.etc_dir() + "/ddns.conf").c_str(), 0600), 0); },
         "ddnsd: cannot read /etc/ddns.conf: not a regular file\n"},
        {"a link to /dev/zero", [](sandbox::Sandbox& box) { fs::create_symlink("/dev/zero", box.etc_dir() + "/ddns.conf"); },
         "ddnsd: cannot read /etc/ddns.conf: not a regular file\n"},
        {"a carriage return in SCRIPT_NAME",
         [&](sandbox::Sandbox& box) { box.put_etc("ddns.conf", base + "SCRIPT_NAME /u\rX-Injected: 1\n"); },
         "ddnsd: /etc/ddns.conf: SCRIPT_NAME contains a control character\n"},
        {"an empty DDNS_SERVER", [&](sandbox::Sandbox& box) { box.put_etc("ddns.conf", base + "DDNS_SERVER\n"); },
         "ddnsd: /etc/ddns.conf: DDNS_SERVER is empty\n"},
        {"an empty SCRIPT_NAME", [&](sandbox::Sandbox& box) { box.put_etc("ddns.conf", base + "SCRIPT_NAME = \n"); },
         "ddnsd: /etc/ddns.conf: SCRIPT_NAME is empty\n"},
        {"a blank in DDNS_SERVER",
         [&](sandbox::Sandbox& box) { box.put_etc("ddns.conf", base + "DDNS_SERVER 127.0.0.1 x\n"); },
         "ddnsd: /etc/ddns.conf: DDNS_SERVER contains a blank\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::Sandbox box;
        c.plant(box);
        const sandbox::Outcome outcome = start(box, {sandbox::ddnsd_path()});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_FALSE(box.daemon_pid().has_value());
        EXPECT_FALSE(fs::exists(box.log_dir() + "/ddns.log"));
    }
}

// A password under a mistyped key is reported by line and name; its value reaches neither
// the terminal nor, under a service manager, the journal.
TEST(SpineE2E, MistypedPasswordKeyKeepsTheValueOffTheTerminal)
{
    constexpr const char* kSecret = "Tr0ub4dor&3";
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", valid_conf() + "DDNS_ZUNA_PASSWD = " + kSecret + "\n");
    const sandbox::Outcome outcome = start(box, {sandbox::ddnsd_path()});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "Unknown var name at line 7 (DDNS_ZUNA_PASSWD) : line ignored\n");
    EXPECT_EQ(outcome.out.find(kSecret), std::string::npos);
}

// When the intermediate process cannot fork the daemon, the start command says so.
TEST(SpineE2E, FailedSecondForkFailsTheStartCommand)
{
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", valid_conf());
    // The sanitizer runtime would otherwise refuse a library preloaded before it.
    const sandbox::Outcome outcome =
        start(box, {"env", std::string("LD_PRELOAD=") + FAIL_SECOND_FORK, "ASAN_OPTIONS=verify_asan_link_order=0",
                    sandbox::ddnsd_path()});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "ddnsd: cannot fork: Resource temporarily unavailable\n");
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

// The minutes of a time stamp's time of day.
int minute_of_day(const std::string& line)
{
    const std::size_t colon = line.find(':', line.find("  ") + 2);
    return std::stoi(line.substr(colon - 2, 2)) * 60 + std::stoi(line.substr(colon + 1, 2));
}

// A zone changed while the daemon runs shows in the next cycle's time stamp.
TEST(SpineE2E, TimeStampsFollowAChangedZone)
{
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", valid_conf());
    fs::create_symlink("/usr/share/zoneinfo/Etc/UTC", box.etc_dir() + "/localtime");
    const sandbox::Outcome outcome = start(box, {"env", "-u", "TZ", sandbox::ddnsd_path()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_TRUE(box.wait_for_log_lines(3, 15000)) << box.log();

    // Replaced through the sandbox's own /etc, as an administrator would.
    const std::string next = box.inside("/etc/localtime.new");
    ASSERT_FALSE(next.empty());
    fs::create_symlink("/usr/share/zoneinfo/Etc/GMT-14", next);
    fs::rename(next, box.inside("/etc/localtime"));

    ASSERT_TRUE(box.wait_for_log_lines(4, 75000)) << box.log();
    const std::vector<std::string> lines = sandbox::lines_of(box.log());
    ASSERT_TRUE(std::regex_match(lines[0], kTimeStamp)) << lines[0];
    ASSERT_TRUE(std::regex_match(lines[3], kTimeStamp)) << lines[3];
    // Fourteen hours ahead, plus the pause and the exchange between the two stamps.
    const int ahead = (minute_of_day(lines[3]) - minute_of_day(lines[0]) + 24 * 60) % (24 * 60);
    EXPECT_GE(ahead, 14 * 60) << lines[0] << " / " << lines[3];
    EXPECT_LE(ahead, 14 * 60 + 2) << lines[0] << " / " << lines[3];
}

}  // namespace
