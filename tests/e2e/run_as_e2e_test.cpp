// Which user the real ddnsd runs as, for each way of starting it: root without -u (with and
// without a _ddnsd user), -u root, -u USER, and a starter that is not root and holds no
// capability. Then where its records go when the user it became cannot write or re-create
// the log, and the configuration as a Kubernetes Secret mounts it.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"
#include "tests/support/scratch.h"

namespace {

using sandbox::eventually;
using sandbox::count_of;
using sandbox::status_of;

namespace fs = std::filesystem;
using std::chrono::steady_clock;

const std::string kSuccess = "UP Success!";
// Under qemu-user the emulator refuses the filter; on this machine's own kernel nothing may.
constexpr bool kEmulated = DDNSD_EMULATED;
constexpr const char* kNoCaps = "0000000000000000";

constexpr const char* kWithOwnUser =
    "root:x:0:0:root:/root:/bin/sh\n"
    "_ddnsd:x:997:997::/nonexistent:/usr/sbin/nologin\n"
    "ddnsd-user:x:4242:4243::/nonexistent:/usr/sbin/nologin\n";
constexpr const char* kWithoutOwnUser =
    "root:x:0:0:root:/root:/bin/sh\n"
    "ddnsd-user:x:4242:4243::/nonexistent:/usr/sbin/nologin\n";
constexpr const char* kGroup = "root:x:0:\n_ddnsd:x:997:\nddnsd-user:x:4243:\n";

// A starter that is not root and holds no capability at all, as podman run --user
// --cap-drop=all, a systemd User= or Kubernetes start it.
const std::vector<std::string> kUnprivileged = {"setpriv",        "--reuid=4242",    "--regid=4243",
                                                "--clear-groups", "--inh-caps=-all", "--bounding-set=-all"};

std::string conf_for(std::uint16_t port)
{
    return "DDNS_ZUNA_USER carol\nDDNS_ZUNA_PWD secret\nDATA_TYPE Plain\nDDNS_SERVER 127.0.0.1\nPORT " +
           std::to_string(port) + "\nSCRIPT_NAME /ddns/update.php\n";
}

std::string ok_answer() { return fake::plain_answer(fake::result_body("0", "203.0.113.10")); }

// What code that took the daemon over could do to path: the errno of opening it for
// writing (0 if it opened) by a process of the daemon's ids and groups, without any
// capability, in the daemon's own mount namespace (so at the sandbox's /etc).
int open_for_writing_as(pid_t daemon, const char* path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (!sandbox::become_daemons_user(daemon))
            ::_exit(200);
        const int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    int wstatus = 0;
    if (child < 0 || ::waitpid(child, &wstatus, 0) != child || !WIFEXITED(wstatus))
        return -1;
    return WEXITSTATUS(wstatus);
}

struct Way {
    const char* name;
    const char* passwd;
    std::vector<std::string> prefix;   // what starts the daemon, before its path
    std::vector<std::string> options;
    const char* uid;                   // all four of each kind
    const char* gid;
    int no_own_user_warnings;
    bool log_given_to_starter;         // the starter is not root: its log is its own already
};

const Way kWays[] = {
    {"root without -u, with _ddnsd", kWithOwnUser, {}, {}, "997", "997", 0, false},
    // The free id the name _ddnsd fixes, which neither file names.
    {"root without -u, without _ddnsd", kWithoutOwnUser, {}, {}, "64679", "64679", 1, false},
    // A user namespace made for one user (rootless podman with no subordinate ids, unshare
    // -r) has no other id to become: its root, which is that user outside, stays.
    {"root of a namespace of one user, without _ddnsd", kWithoutOwnUser, {"unshare", "--user", "--map-root-user"},
     {}, "0", "0", 1, false},
    {"-u root", kWithOwnUser, {}, {"-u", "root"}, "0", "0", 0, false},
    {"--user=0, without _ddnsd", kWithoutOwnUser, {}, {"--user=0"}, "0", "0", 0, false},
    {"-u ddnsd-user", kWithOwnUser, {}, {"-u", "ddnsd-user"}, "4242", "4243", 0, false},
    {"not root, no capability, with _ddnsd", kWithOwnUser, kUnprivileged, {}, "4242", "4243", 0, true},
};

// Each way runs its cycles behind the whole fence, as the user it should be, and only a
// daemon that kept root can still open /etc/passwd for writing.
TEST(RunAsE2E, EachWayOfStartingRunsAsItsUserBehindTheFence)
{
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        fake::Server server(fake::answering(ok_answer()));
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", conf_for(server.port()));
        box.put_etc("passwd", way.passwd, 0644);
        box.put_etc("group", kGroup, 0644);
        if (way.log_given_to_starter) {
            ASSERT_EQ(::chown((box.etc_dir() + "/ddns.conf").c_str(), 4242, 4243), 0);
            box.put_log("ddns.log", "");
            ASSERT_EQ(::chown((box.log_dir() + "/ddns.log").c_str(), 4242, 4243), 0);
        }
        std::vector<std::string> argv = way.prefix;
        argv.push_back(sandbox::ddnsd_path());
        argv.insert(argv.end(), way.options.begin(), way.options.end());
        const sandbox::Outcome started = box.run(argv);
        ASSERT_EQ(started.status, 0) << started.err;
        EXPECT_EQ(started.err, "");
        EXPECT_EQ(started.no_own_user, way.no_own_user_warnings);
        ASSERT_TRUE(eventually([&] { return box.log().find(kSuccess) != std::string::npos; }, 20000)) << box.log();
        const std::optional<pid_t> pid = box.daemon_pid();
        ASSERT_TRUE(pid.has_value());
        const std::map<std::string, std::string> status = status_of(*pid);
        const std::string uid = way.uid;
        const std::string gid = way.gid;
        EXPECT_EQ(status.at("Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
        EXPECT_EQ(status.at("Gid"), gid + "\t" + gid + "\t" + gid + "\t" + gid);
        EXPECT_EQ(status.at("Groups"), "");
        for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
            EXPECT_EQ(status.at(set), kNoCaps) << set;
        EXPECT_EQ(status.at("NoNewPrivs"), "1");
        if (!kEmulated || box.filter_refused() == 0) {
            EXPECT_EQ(status.at("Seccomp"), "2");
        }
        struct stat st {};
        ASSERT_EQ(::stat((box.log_dir() + "/ddns.log").c_str(), &st), 0);
        EXPECT_EQ(std::to_string(st.st_uid), uid) << "the log is not the daemon's own";
        // Entering the daemon's mount namespace takes a process of one thread, which a test
        // under qemu-user (threads of its own) is not.
        if (uid != "0" && !kEmulated) {
            EXPECT_EQ(open_for_writing_as(*pid, "/etc/passwd"), EACCES);
        }
    }
}

// A log that root can make but the daemon's user cannot write (a 0700 directory on the
// way) stops the start, on the terminal, in every mode that runs cycles.
TEST(RunAsE2E, ALogTheUserCannotWriteStopsTheStart)
{
    const std::vector<std::string> modes[] = {{}, {"--foreground"}, {"--once"}};
    struct Form {
        std::vector<std::string> options;
        const char* named;
    };
    const Form forms[] = {{{}, "_ddnsd"}, {{"-u", "ddnsd-user"}, "ddnsd-user"}};
    for (const std::vector<std::string>& mode : modes) {
        for (const Form& form : forms) {
            SCOPED_TRACE((mode.empty() ? std::string("detached") : mode[0]) + " as " + form.named);
            fake::Server server(fake::answering(ok_answer()));
            sandbox::Sandbox box;
            box.put_etc("ddns.conf", conf_for(server.port()));
            box.put_etc("passwd", kWithOwnUser, 0644);
            box.put_etc("group", kGroup, 0644);
            fs::create_directory(box.log_dir() + "/private");
            fs::permissions(box.log_dir() + "/private", fs::perms::owner_all);
            std::vector<std::string> argv = {sandbox::ddnsd_path()};
            argv.insert(argv.end(), mode.begin(), mode.end());
            argv.insert(argv.end(), form.options.begin(), form.options.end());
            argv.emplace_back("--log=/var/log/private/ddns.log");
            const sandbox::Outcome outcome = box.run(argv, 20000);
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.err, "ddnsd: user " + std::string(form.named) +
                                       " cannot write the log /var/log/private/ddns.log: Permission denied\n");
            EXPECT_FALSE(box.daemon_pid().has_value());
            EXPECT_TRUE(server.requests().empty());
        }
    }
}

// The log moved away where the daemon's user cannot create it again (root's /var/log):
// the records go on in the moved file, the foreground says so once on standard error, and
// a log put back at the path for the user takes them again.
TEST(RunAsE2E, RecordsGoOnInTheLogThatWasMovedAway)
{
    const std::string notice =
        "ddnsd: warning: cannot open the log /var/log/ddns.log (Permission denied): its records go on in the "
        "file that was there, wherever it was moved\n";
    const std::vector<std::string> modes[] = {{}, {"--foreground"}};
    for (const std::vector<std::string>& mode : modes) {
        const bool foreground = !mode.empty();
        SCOPED_TRACE(foreground ? "foreground" : "detached");
        fake::Server server(fake::answering(ok_answer()));
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", conf_for(server.port()));
        box.put_etc("passwd", kWithOwnUser, 0644);
        box.put_etc("group", kGroup, 0644);
        std::vector<std::string> argv = {sandbox::ddnsd_path()};
        argv.insert(argv.end(), mode.begin(), mode.end());
        const sandbox::Outcome started = box.run(argv, foreground ? 1000 : 10000);
        if (!foreground) {
            ASSERT_EQ(started.status, 0) << started.err;
        }
        const std::string log = box.log_dir() + "/ddns.log";
        const std::string moved = box.log_dir() + "/ddns.log.1";
        ASSERT_TRUE(eventually([&] { return count_of(box.log(), kSuccess) == 1; }, 20000)) << box.log();
        const std::optional<pid_t> pid = box.daemon_pid();
        ASSERT_TRUE(pid.has_value());
        ASSERT_EQ(::rename(log.c_str(), moved.c_str()), 0);

        for (std::size_t cycles = 2; cycles <= 3; ++cycles) {
            ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
            EXPECT_TRUE(eventually([&] { return count_of(scratch::read_file(moved), kSuccess) == cycles; }, 20000))
                << scratch::read_file(moved);
        }
        EXPECT_FALSE(fs::exists(log));
        EXPECT_EQ(count_of(box.err(), notice), foreground ? 1u : 0u) << box.err();

        // Made again for the user, the log at the path takes the records from then on.
        box.put_log("ddns.log", "");
        ASSERT_EQ(::chown(log.c_str(), 997, 997), 0);
        ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
        EXPECT_TRUE(eventually([&] { return count_of(box.log(), kSuccess) == 1; }, 20000)) << box.log();
        EXPECT_EQ(count_of(scratch::read_file(moved), kSuccess), 3u);
    }
}

// A configuration mounted as a Kubernetes Secret is: a symbolic link into ..data/, itself
// a link to a directory of the current version, owned by root, mode 0644 or 0440 (for the
// pod's group). A starter that is not root reads it; the mode is worth a warning, no more.
TEST(RunAsE2E, AConfigurationMountedAsAKubernetesSecretIsRead)
{
    struct Case {
        mode_t mode;
        gid_t group;
        const char* shown;
    };
    const Case cases[] = {{0644, 0, "0644"}, {0440, 2000, "0440"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        fake::Server server(fake::answering(ok_answer()));
        sandbox::Sandbox box;
        const std::string secret = box.etc_dir() + "/ddnsd";
        const std::string version = "..2026_12_15_02_00_00.123456789";
        fs::create_directories(secret + "/" + version);
        {
            std::ofstream out(secret + "/" + version + "/ddns.conf");
            out << conf_for(server.port());
        }
        ASSERT_EQ(::chown((secret + "/" + version + "/ddns.conf").c_str(), 0, c.group), 0);
        ASSERT_EQ(::chmod((secret + "/" + version + "/ddns.conf").c_str(), c.mode), 0);
        fs::create_directory_symlink(version, secret + "/..data");
        fs::create_symlink("..data/ddns.conf", secret + "/ddns.conf");
        box.put_log("ddns.log", "");
        ASSERT_EQ(::chown((box.log_dir() + "/ddns.log").c_str(), 65532, 65532), 0);
        const sandbox::Outcome outcome =
            box.run({"setpriv", "--reuid=65532", "--regid=65532", "--groups=2000", "--inh-caps=-all",
                     "--bounding-set=-all", sandbox::ddnsd_path(), "--once", "--config=/etc/ddnsd/ddns.conf"},
                    30000);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        std::vector<std::string> said;
        for (const std::string& line : sandbox::lines_of(outcome.err)) {
            if (!line.starts_with("Run DDNS Update:  "))
                said.push_back(line);
        }
        ASSERT_EQ(said.size(), 1u) << outcome.err;
        EXPECT_EQ(said[0].rfind("ddnsd: warning: /etc/ddnsd/ddns.conf has mode " + std::string(c.shown) + ": ", 0),
                  0u)
            << said[0];
        EXPECT_EQ(count_of(box.log(), kSuccess), 1u) << box.log();
    }
}

// Hooks run as the user the daemon became without -u, as they do as -u's.
TEST(RunAsE2E, HooksRunAsTheDaemonsOwnUser)
{
    if (sandbox::paths_walk_from_emulators_prefix())
        GTEST_SKIP() << "the program's path cannot be walked under qemu-user's library prefix";
    fake::Server server(fake::answering(ok_answer()));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for(server.port()));
    box.put_etc("passwd", kWithOwnUser, 0644);
    box.put_etc("group", kGroup, 0644);
    box.put_etc("hook", "#!/bin/sh\necho \"ids $(id -u) $(id -g) groups $(id -G)\"\n", 0755);
    const sandbox::Outcome outcome = box.run({sandbox::ddnsd_path(), "--once", "-x", "/etc/hook"}, 30000);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(count_of(outcome.out, "ids 997 997 groups 997\n"), 1u) << outcome.out << outcome.err;
}

}  // namespace

// A daemon that runs as _ddnsd (as its systemd unit starts it) holds the configuration's
// lock against a start as root, whose daemon would become the same user.
TEST(RunAsE2E, AStartAsRootMeetsTheDaemonOfItsOwnUser)
{
    fake::Server server(fake::answering(ok_answer()));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for(server.port()), 0640);
    ASSERT_EQ(::chown((box.etc_dir() + "/ddns.conf").c_str(), 0, 997), 0);
    box.put_etc("passwd", kWithOwnUser, 0644);
    box.put_etc("group", kGroup, 0644);
    box.put_log("ddns.log", "");
    ASSERT_EQ(::chown((box.log_dir() + "/ddns.log").c_str(), 997, 997), 0);
    const sandbox::Outcome outcome = box.run(
        {"/bin/sh", "-c",
         "setpriv --reuid=997 --regid=997 --clear-groups \"$0\" || exit 9;"
         " for i in $(seq 400); do grep -q 'UP Success' /var/log/ddns.log && break; sleep 0.05; done;"
         " \"$0\" 2>/var/log/second.err; echo $? >/var/log/second.status",
         sandbox::ddnsd_path()},
        30000);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(scratch::read_file(box.log_dir() + "/second.status"), "1\n");
    const std::string second = sandbox::without_filter_warning(scratch::read_file(box.log_dir() + "/second.err"));
    EXPECT_EQ(second.rfind("ddnsd: a daemon already runs for /etc/ddns.conf", 0), 0u) << second;
}
