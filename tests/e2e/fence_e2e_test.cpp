// The real ddnsd behind its fence in every mode that runs a cycle, as /proc/PID/status shows
// it: no capabilities, no new privileges, its own system-call filter, and under -u the
// user's ids, with the log still written and emptied as that user.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"

namespace {

using sandbox::eventually;
using sandbox::count_of;
using sandbox::status_of;

using std::chrono::steady_clock;

const std::string kSuccess = "UP Success!";
// Under qemu-user (the cross suites) the emulator refuses the filter; on this machine's own
// kernel nothing may.
constexpr bool kEmulated = DDNSD_EMULATED;
constexpr const char* kServerName = "update.fence.test";
constexpr const char* kNoCaps = "0000000000000000";

constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "ddnsd-user:x:4242:4243::/nonexistent:/usr/sbin/nologin\n";
constexpr const char* kGroup = "root:x:0:\nddnsd-user:x:4243:\nddnsd-group:x:4444:\n";

std::string conf_for(std::uint16_t port)
{
    return "DDNS_ZUNA_USER carol\nDDNS_ZUNA_PWD secret\nDATA_TYPE Plain\nDDNS_SERVER " + std::string(kServerName) +
           "\nPORT " + std::to_string(port) + "\nSCRIPT_NAME /ddns/update.php\n";
}

std::string ok_answer() { return fake::plain_answer(fake::result_body("0", "203.0.113.10")); }

struct Mode {
    const char* name;
    std::vector<std::string> options;
    bool detaches;
    bool runs_on;  // goes on to a second cycle (not --once)
};

const Mode kModes[] = {
    {"detached", {}, true, true},
    {"foreground", {"--foreground"}, false, true},
    {"once", {"--once"}, false, false},
};

// What every running daemon shows: no capability in any set, no new privileges, and its
// filter, or under an emulator the one warning that it was refused.
void expect_fenced(const std::map<std::string, std::string>& status, int filter_refused)
{
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
        EXPECT_EQ(status.at(set), kNoCaps) << set;
    EXPECT_EQ(status.at("NoNewPrivs"), "1");
    if (!kEmulated || filter_refused == 0) {
        EXPECT_EQ(filter_refused, 0);
        EXPECT_EQ(status.at("Seccomp"), "2");
    } else {
        EXPECT_EQ(filter_refused, 1);
    }
}

// Runs the daemon in mode with extra options against a server that answers, and checks it
// while it runs (in --once: while it waits for a server that holds its answer back).
void run_fenced(const Mode& mode, const std::vector<std::string>& extra,
                const std::function<void(sandbox::Sandbox&, pid_t, const std::map<std::string, std::string>&)>& check)
{
    fake::Server server(mode.runs_on ? fake::answering(ok_answer())
                                     : fake::behaving(fake::Behaviour::silent));
    sandbox::Sandbox box;
    box.put_named_server(kServerName, server.port());
    box.put_etc("passwd", kPasswd, 0644);
    box.put_etc("group", kGroup, 0644);
    // Past the limit: the first record empties it, as whichever user the daemon runs as.
    box.put_log("ddns.log", std::string(1000 * 1024, 'x') + "\n");
    std::vector<std::string> argv = {sandbox::ddnsd_path()};
    argv.insert(argv.end(), mode.options.begin(), mode.options.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    const sandbox::Outcome started = box.run(argv, mode.detaches ? 10000 : 1000);
    if (mode.detaches)
        ASSERT_EQ(started.status, 0) << started.err;
    else
        ASSERT_EQ(started.status, -1) << "returned: " << started.err;
    const std::string wanted = mode.runs_on ? kSuccess : "Send Data OK.";
    ASSERT_TRUE(eventually([&] { return box.log().find(wanted) != std::string::npos; }, 20000)) << box.log() << box.err();
    const std::optional<pid_t> pid = box.daemon_pid();
    ASSERT_TRUE(pid.has_value());
    const std::map<std::string, std::string> status = status_of(*pid);
    expect_fenced(status, box.filter_refused());
    check(box, *pid, status);
}

TEST(FenceE2E, EveryModeThatRunsACycleIsFencedIn)
{
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        // Root without -u, where there is no _ddnsd: the free id that name fixes, not root.
        run_fenced(mode, {}, [](sandbox::Sandbox&, pid_t, const std::map<std::string, std::string>& status) {
            EXPECT_EQ(status.at("Uid"), "64679\t64679\t64679\t64679");
            EXPECT_EQ(status.at("Gid"), "64679\t64679\t64679\t64679");
        });
    }
}

// -u: all three ids of each kind are the user's, no supplementary group is left, the log
// belongs to the user, was emptied past its limit, and takes the next cycle's records.
TEST(FenceE2E, RunsAsTheUserItIsGiven)
{
    struct Form {
        std::vector<std::string> options;
        const char* gid;
    };
    const Form forms[] = {
        {{"-u", "ddnsd-user"}, "4243"},
        {{"--user=ddnsd-user:ddnsd-group"}, "4444"},
        {{"-u4242:4444"}, "4444"},
    };
    for (const Mode& mode : kModes) {
        for (const Form& form : forms) {
            SCOPED_TRACE(std::string(mode.name) + " " + form.options.back());
            run_fenced(mode, form.options, [&](sandbox::Sandbox& box, pid_t pid, const std::map<std::string, std::string>& status) {
                EXPECT_EQ(status.at("Uid"), "4242\t4242\t4242\t4242");
                const std::string gid = form.gid;
                EXPECT_EQ(status.at("Gid"), gid + "\t" + gid + "\t" + gid + "\t" + gid);
                EXPECT_EQ(status.at("Groups"), "");
                struct stat st {};
                ASSERT_EQ(::stat((box.log_dir() + "/ddns.log").c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, 4242u);
                EXPECT_LT(st.st_size, 100 * 1024) << "not emptied past its limit";
                if (!mode.runs_on)
                    return;
                ASSERT_EQ(::kill(pid, SIGUSR1), 0);
                EXPECT_TRUE(eventually([&] { return count_of(box.log(), kSuccess) >= 2; }, 20000)) << box.log();
            });
        }
    }
}

// An unknown user or group starts nothing, and says which; a starter that is not root may
// only name itself.
TEST(FenceE2E, AUserThatCannotBeTakenStartsNothing)
{
    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string err;
    };
    const std::string ddnsd = sandbox::ddnsd_path();
    const Case cases[] = {
        {{ddnsd, "-u", "nosuch"}, 1, "ddnsd: unknown user 'nosuch'\n"},
        {{ddnsd, "--foreground", "--user=ddnsd-user:nosuch"}, 1, "ddnsd: unknown group 'nosuch'\n"},
        {{ddnsd, "--once", "-u", "ddnsd-user:"}, 1, "ddnsd: not a user or user:group 'ddnsd-user:'\n"},
        {{ddnsd, "--check-config", "-u", "nosuch"}, 1, "ddnsd: unknown user 'nosuch'\n"},
        {{"setpriv", "--reuid=4242", "--regid=4243", "--clear-groups", ddnsd, "--once", "-u", "4444"}, 1,
         "ddnsd: only root can run the daemon as another user\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        fake::Server server(fake::answering(ok_answer()));
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", conf_for(server.port()), 0644);
        box.put_etc("passwd", kPasswd, 0644);
        box.put_etc("group", kGroup, 0644);
        const sandbox::Outcome outcome = box.run(c.argv);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_FALSE(box.daemon_pid().has_value());
        EXPECT_EQ(box.log(), "");
        EXPECT_TRUE(server.requests().empty());
    }
}

// Already the user it names, a starter that is not root runs, fenced in all the same.
TEST(FenceE2E, AStarterThatIsTheUserRuns)
{
    fake::Server server(fake::answering(ok_answer()));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for(server.port()), 0644);
    box.put_etc("hosts", "127.0.0.1\tlocalhost\n127.0.0.1\t" + std::string(kServerName) + "\n", 0644);
    box.put_etc("passwd", kPasswd, 0644);
    box.put_etc("group", kGroup, 0644);
    box.put_log("once.log", "");
    ASSERT_EQ(::chown((box.log_dir() + "/once.log").c_str(), 4242, 4243), 0);
    const sandbox::Outcome outcome = box.run({"setpriv", "--reuid=4242", "--regid=4243", "--clear-groups",
                                              sandbox::ddnsd_path(), "--once", "-u", "ddnsd-user", "-l",
                                              "/var/log/once.log"}, 30000);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(scratch::read_file(box.log_dir() + "/once.log").find(kSuccess), std::string::npos);
}

}  // namespace
