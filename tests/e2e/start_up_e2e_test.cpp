// What the real ddnsd inherits or meets at start-up cannot fool it: a second daemon for the
// same account, signals its starter ignored or blocked, a file-size limit, a log that would
// drop every record, a missing /var/log.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"

namespace {

// Under qemu-user some of the kernel's interfaces are not passed through to the daemon.
constexpr bool kEmulated = DDNSD_EMULATED;

using sandbox::eventually;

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
    // The first daemon's pid is taken while it is the only one: once the other file's runs
    // too, either could be found first.
    const sandbox::Outcome outcome = box.run(shell(
        "\"$0\" || exit 10; sleep 1; \"$0\" 2>/var/log/second.err; echo $? >/var/log/second.status;"
        " for p in /proc/[0-9]*; do [ \"$(cat $p/comm 2>/dev/null)\" = ddnsd ] && echo ${p#/proc/}; done"
        " >/var/log/first.pid;"
        " \"$0\" -f /etc/work.conf -l /var/log/work.log || exit 11;"
        " \"$0\" --once -l /var/log/once.log 2>/dev/null || exit 12"), 30000);
    ASSERT_EQ(outcome.status, 0) << outcome.err;

    const std::vector<std::string> first = sandbox::lines_of(scratch::read_file(box.log_dir() + "/first.pid"));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(scratch::read_file(box.log_dir() + "/second.status"), "1\n");
    EXPECT_EQ(sandbox::without_filter_warning(scratch::read_file(box.log_dir() + "/second.err")),
              "ddnsd: a daemon already runs for /etc/ddns.conf (pid " + first[0] + ")\n");
    // Two daemons, each with its own log; the refused start wrote nothing and posted nothing.
    ASSERT_TRUE(eventually([&] { return sandbox::lines_of(scratch::read_file(box.log_dir() + "/work.log")).size() >= 7; }, 20000));
    ASSERT_TRUE(eventually([&] { return sandbox::lines_of(box.log()).size() >= 7; }, 20000));
    EXPECT_EQ(sandbox::lines_of(box.log()).size(), 7u) << box.log();
    EXPECT_EQ(sandbox::lines_of(box.log()).back(), kSuccess);
    EXPECT_EQ(server.requests().size(), 3u);  // the first daemon, the other file's, the one-shot run
}

// The rule follows the path, not the file that stands there: whatever edit put a new file
// at the path (a new inode), or none did, a second start for it is refused, also when the
// path is spelt another way; a start for another path in the same directory runs.
TEST(StartUpE2E, OneDaemonPerConfigurationPathWhateverTheEdit)
{
    struct Edit {
        const char* what;
        std::string command;  // run inside, between the first start and the second
        bool new_inode;       // whether the edit puts a new file at the path
    };
    // (The shell keeps the first file open across the edit, so that its inode number cannot
    // be given to the new file.)
    // Scratch copies go to /run, the sandbox's own tmpfs; each edit changes the account.
    const Edit edits[] = {
        {"sed -i", "sed -i 's/^DDNS_ZUNA_USER carol$/DDNS_ZUNA_USER dave/' /etc/ddns.conf", true},
        {"install -m 600", "sed 's/carol/dave/' /etc/ddns.conf >/run/new.conf && install -m 600 /run/new.conf /etc/ddns.conf",
         true},
        {"mv over it (as editors save)",
         "sed 's/carol/dave/' /etc/ddns.conf >/etc/.ddns.conf.new && chmod 600 /etc/.ddns.conf.new &&"
         " mv /etc/.ddns.conf.new /etc/ddns.conf", true},
        {"removed and written anew",
         "sed 's/carol/dave/' /etc/ddns.conf >/run/new.conf && rm /etc/ddns.conf && cat /run/new.conf >/etc/ddns.conf &&"
         " chmod 600 /etc/ddns.conf", true},
        {"rewritten in place", "sed 's/carol/dave/' /etc/ddns.conf >/run/new.conf && cat /run/new.conf >/etc/ddns.conf",
         false},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        fake::Server server(fake::answering(ok_answer()));
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", conf_for(server.port()));
        box.put_etc("work.conf", conf_for(server.port()));
        const sandbox::Outcome outcome = box.run(shell(
            "\"$0\" || exit 10; exec 3</etc/ddns.conf; stat -c %i /etc/ddns.conf >/var/log/inode.before; (" +
            edit.command + ") || exit 11; stat -c %i /etc/ddns.conf >/var/log/inode.after; exec 3<&-;"
            " \"$0\" 2>/var/log/second.err; echo $? >/var/log/second.status;"
            " (cd /etc && exec \"$0\" -f ./ddns.conf 2>/var/log/third.err); echo $? >/var/log/third.status;"
            // The first daemon's pid, while it is the only one: once the other file's runs too,
            // either could be found first.
            " for p in /proc/[0-9]*; do [ \"$(cat $p/comm 2>/dev/null)\" = ddnsd ] && echo ${p#/proc/}; done"
            " >/var/log/first.pid;"
            " \"$0\" -f /etc/work.conf -l /var/log/work.log || exit 12"), 30000);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const std::string before = scratch::read_file(box.log_dir() + "/inode.before");
        const std::string after = scratch::read_file(box.log_dir() + "/inode.after");
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(before != after, edit.new_inode) << "inode " << before << " then " << after;

        const std::vector<std::string> first = sandbox::lines_of(scratch::read_file(box.log_dir() + "/first.pid"));
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(scratch::read_file(box.log_dir() + "/second.status"), "1\n");
        EXPECT_EQ(sandbox::without_filter_warning(scratch::read_file(box.log_dir() + "/second.err")),
                  "ddnsd: a daemon already runs for /etc/ddns.conf (pid " + first[0] + ")\n");
        EXPECT_EQ(scratch::read_file(box.log_dir() + "/third.status"), "1\n");
        EXPECT_EQ(sandbox::without_filter_warning(scratch::read_file(box.log_dir() + "/third.err")),
                  "ddnsd: a daemon already runs for ./ddns.conf (pid " + first[0] + ")\n");
        // The other file's daemon runs and posts; the refused starts posted nothing.
        ASSERT_TRUE(eventually([&] { return server.requests().size() >= 2; }, 20000));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(server.requests().size(), 2u);
    }
}

// As in the container image: the root file system, /etc and /run read-only, the
// configuration edited from outside through another mount of its directory (as a host
// edits a bind-mounted one), the daemon in the foreground. A second start is still refused.
TEST(StartUpE2E, OneDaemonPerConfigurationPathUnderAReadOnlyRoot)
{
    fake::Server server(fake::answering(ok_answer()));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for(server.port()));
    // A mount namespace of its own: the sandbox's files open for writing (the command's
    // output) would keep its mounts from turning read-only.
    box.put_etc("read-only-root.sh",
                "set -e; mkdir /etc/ddnsd /run/outside; mount -t tmpfs -o mode=700 tmpfs /run/outside\n"
                "install -m 600 /etc/ddns.conf /run/outside/home.conf; mount --bind /run/outside /etc/ddnsd\n"
                "for m in /etc/ddnsd /etc /run /tmp /var/tmp /dev/shm /; do\n"
                "  if mountpoint -q \"$m\"; then mount -o remount,bind,ro \"$m\"; fi\n"
                "done\n"
                "for f in /probe /etc/probe /etc/ddnsd/probe /run/probe /tmp/probe; do\n"
                "  if touch \"$f\" 2>/dev/null; then echo \"$f is writable\" >&2; exit 20; fi\n"
                "done\n"
                "set +e\n"
                "\"$1\" -n -f /etc/ddnsd/home.conf 2>/dev/null & echo $! >/var/log/first.pid\n"
                // Its first record comes once it holds the lock.
                "for i in $(seq 200); do [ -s /var/log/ddns.log ] && break; sleep 0.05; done\n"
                "sed -i 's/carol/dave/' /run/outside/home.conf || exit 21\n"
                // A second daemon that started would run on: the bound makes that status 124.
                "timeout 10 \"$1\" -n -f /etc/ddnsd/home.conf -l /var/log/second.log 2>/var/log/second.err\n"
                "echo $? >/var/log/second.status; kill -0 \"$(cat /var/log/first.pid)\" || exit 22\n",
                0644);
    const sandbox::Outcome outcome =
        box.run(shell("exec unshare --mount --propagation private /bin/sh /etc/read-only-root.sh \"$0\""), 30000);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(scratch::read_file(box.log_dir() + "/second.status"), "1\n");
    const std::vector<std::string> first = sandbox::lines_of(scratch::read_file(box.log_dir() + "/first.pid"));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(sandbox::without_filter_warning(scratch::read_file(box.log_dir() + "/second.err")),
              "ddnsd: a daemon already runs for /etc/ddnsd/home.conf (pid " + first[0] + ")\n");
    EXPECT_EQ(scratch::read_file(box.log_dir() + "/second.log"), "");
    EXPECT_TRUE(eventually([&] { return !server.requests().empty(); }, 20000));
    EXPECT_EQ(server.requests().size(), 1u);
}

// The lock's name as a shell inside computes it: the device and inode of /etc (hex major and
// minor, as /proc/locks writes them), then the file name. Set in $name.
const std::string kLockNameScript =
    "name=$(printf 'ddnsd %02x:%02x:%s/ddns.conf' $(stat -c '%Hd %Ld %i' /etc));";

// The connections waiting on the listening socket with that abstract name, as ss shows
// them (the sandbox shares this process's network), or -1 if there is no such socket.
int waiting_on(const std::string& name)
{
    FILE* ss = ::popen("ss -xlH", "r");
    if (ss == nullptr)
        return -1;
    std::string text;
    std::array<char, 4096> buf{};
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), ss)) > 0;)
        text.append(buf.data(), n);
    ::pclose(ss);
    // "u_str LISTEN 3 4096 @ddnsd fe:00:19/ddns.conf 12345 * 0"
    for (const std::string& line : sandbox::lines_of(text)) {
        if (line.find(" @" + name + " ") == std::string::npos)
            continue;
        std::istringstream words(line);
        std::string kind, state;
        int queued = -1;
        words >> kind >> state >> queued;
        return queued;
    }
    return -1;
}

// Any process may bind an abstract name. One of another user that holds the lock's name,
// listening or with its queue filled so that nobody can connect, can neither keep the
// daemon from starting nor let a second daemon start: the daemon takes a name of its own
// after the first, and a second start finds it there.
TEST(StartUpE2E, AnotherUsersProcessOnTheLockNameCannotKeepTheDaemonFromStarting)
{
    if (kEmulated)
        GTEST_SKIP() << "qemu-user passes no NETLINK_SOCK_DIAG through, so the daemon there asks the lock's holder "
                        "as on a kernel before 5.3";
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a second user, which only root can be";
    struct Squat {
        const char* name;
        const char* holds;  // perl, after the name is bound to $s
    };
    const Squat squats[] = {
        {"listening", " listen($s, 5) or die;"},
        {"its queue full", " listen($s, 0) or die; my @held; for (1 .. 8) { socket(my $c, AF_UNIX, SOCK_STREAM, 0)"
                           " or die; fcntl($c, F_SETFL, O_NONBLOCK) or die;"
                           " connect($c, pack_sockaddr_un(\"\\0$ARGV[0]\")) or last; push @held, $c }"},
    };
    for (const Squat& squat : squats) {
        SCOPED_TRACE(squat.name);
        fake::Server server(fake::answering(ok_answer()));
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", conf_for(server.port()));
        const sandbox::Outcome outcome = box.run(shell(
            kLockNameScript +
            " setpriv --reuid=65534 --regid=65534 --clear-groups perl -MSocket -MFcntl -e '"
            "socket(my $s, AF_UNIX, SOCK_STREAM, 0) or die; bind($s, pack_sockaddr_un(\"\\0$ARGV[0]\")) or die;" +
            std::string(squat.holds) +
            " print \"bound\\n\"; close STDOUT; sleep 60' \"$name\" >/var/log/other.out &"
            " for i in $(seq 200); do [ -s /var/log/other.out ] && break; sleep 0.05; done;"
            " \"$0\" 2>/var/log/start.err; echo $? >/var/log/start.status; sleep 1;"
            " \"$0\" 2>/var/log/second.err; echo $? >/var/log/second.status"), 30000);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        ASSERT_EQ(scratch::read_file(box.log_dir() + "/other.out"), "bound\n");
        EXPECT_EQ(scratch::read_file(box.log_dir() + "/start.status"), "0\n");
        EXPECT_EQ(sandbox::without_filter_warning(scratch::read_file(box.log_dir() + "/start.err")), "");
        const std::optional<pid_t> first = box.daemon_pid();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(scratch::read_file(box.log_dir() + "/second.status"), "1\n");
        EXPECT_EQ(sandbox::without_filter_warning(scratch::read_file(box.log_dir() + "/second.err")),
                  "ddnsd: a daemon already runs for /etc/ddns.conf (pid " + inner_pid(*first) + ")\n");
        EXPECT_TRUE(eventually([&] { return server.requests().size() == 1; }, 20000));
    }
}

// The units start the daemon as _ddnsd; a root start for the same file afterwards, with -u
// naming another user or root, is refused, not run beside it.
TEST(StartUpE2E, AStartAsRootIsRefusedBesideTheUnitsDaemon)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a second user, which only root can be";
    fake::Server server(fake::answering(ok_answer()));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for(server.port()));
    box.put_etc("passwd", "root:x:0:0:root:/root:/bin/sh\n_ddnsd:x:997:997::/nonexistent:/usr/sbin/nologin\n"
                          "ddnsd-user:x:4242:4243::/nonexistent:/usr/sbin/nologin\n", 0644);
    box.put_etc("group", "root:x:0:\n_ddnsd:x:997:\nddnsd-user:x:4243:\n", 0644);
    ASSERT_EQ(::chown((box.etc_dir() + "/ddns.conf").c_str(), 997, 997), 0);
    box.put_log("ddns.log", "");
    ASSERT_EQ(::chown((box.log_dir() + "/ddns.log").c_str(), 997, 997), 0);
    const sandbox::Outcome outcome = box.run(shell(
        "setpriv --reuid=997 --regid=997 --clear-groups \"$0\" || exit 10; sleep 1;"
        " for u in ddnsd-user root; do \"$0\" -u $u 2>>/var/log/second.err; echo $? >>/var/log/second.status; done"),
        30000);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::optional<pid_t> first = box.daemon_pid();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(scratch::read_file(box.log_dir() + "/second.status"), "1\n1\n");
    const std::string refused = "ddnsd: a daemon already runs for /etc/ddns.conf (pid " + inner_pid(*first) + ")\n";
    EXPECT_EQ(sandbox::without_filter_warning(scratch::read_file(box.log_dir() + "/second.err")), refused + refused);
    EXPECT_TRUE(eventually([&] { return server.requests().size() == 1; }, 20000));
    EXPECT_EQ(server.requests().size(), 1u);
}

// A refused start leaves its connection waiting on the daemon's lock; the daemon lets all
// of them go while it pauses, so the queue never fills.
TEST(StartUpE2E, RefusedStartsLeaveNothingWaitingOnTheLock)
{
    fake::Server server(fake::answering(ok_answer()));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for(server.port()));
    const sandbox::Outcome outcome = box.run(shell(
        kLockNameScript + " echo \"$name\" >/var/log/lock.name; \"$0\" || exit 10;"
        // The first cycle is over (the daemon pauses) before the refused starts come.
        " for i in $(seq 400); do [ \"$(wc -l </var/log/ddns.log)\" -ge 7 ] && break; sleep 0.05; done;"
        " for i in 1 2 3; do if \"$0\" 2>/dev/null; then exit 11; fi; done"), 30000);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::vector<std::string> name = sandbox::lines_of(scratch::read_file(box.log_dir() + "/lock.name"));
    ASSERT_EQ(name.size(), 1u);
    EXPECT_TRUE(eventually([&] { return waiting_on(name[0]) == 0; }, 5000)) << waiting_on(name[0]);
    // No cycle was needed for it.
    EXPECT_EQ(sandbox::lines_of(box.log()).size(), 7u) << box.log();
    const std::optional<pid_t> pid = box.daemon_pid();
    ASSERT_TRUE(pid.has_value());
    ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
    ASSERT_TRUE(box.wait_for_log_lines(14, 20000)) << box.log();
    EXPECT_EQ(waiting_on(name[0]), 0);
}

// The daemon's context switches so far: one at least for each time it wakes.
long switches_of(pid_t pid)
{
    const std::map<std::string, std::string> status = sandbox::status_of(pid);
    if (status.count("voluntary_ctxt_switches") == 0 || status.count("nonvoluntary_ctxt_switches") == 0)
        return -1;
    return std::stol(status.at("voluntary_ctxt_switches")) + std::stol(status.at("nonvoluntary_ctxt_switches"));
}

// As another user (nobody where the test is root), connects to the abstract name and closes
// again, up to 20,000 times or until the queue is full; the child's exit status is 1 when
// it was found full, 0 when not, 2 on any other failure.
int flood(const std::string& name)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(2);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        name.copy(address.sun_path + 1, sizeof address.sun_path - 1);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        for (int i = 0; i < 20000; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                ::_exit(2);
            const int made = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
            const int error = errno;
            ::close(fd);
            if (made != 0)
                ::_exit(error == EAGAIN ? 1 : 2);
        }
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 2;
    return WEXITSTATUS(status);
}

// Any local user may connect to the lock's socket and close again, as often as he likes,
// here 20,000 times in a row while the daemon pauses (the old code woke for each burst and
// let them go as they came). The daemon wakes for them only a bounded number of times; the
// queue then fills, and a second start is still refused; the next cycle comes when it is
// asked for, and the connections go with it.
TEST(StartUpE2E, ConnectionsThatFillTheLocksQueueDoNotLetASecondDaemonStart)
{
    if (kEmulated)
        GTEST_SKIP() << "qemu-user passes no NETLINK_SOCK_DIAG through, so the daemon there asks the lock's holder "
                        "as on a kernel before 5.3";
    fake::Server server(fake::answering(ok_answer()));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for(server.port()));
    int flooded = -1;
    long woken = -1;
    std::thread flooder([&] {
        const std::string name_file = box.log_dir() + "/lock.name";
        if (!eventually([&] { return sandbox::lines_of(box.log()).size() >= 7 &&
                                     !scratch::read_file(name_file).empty(); }, 20000))
            return;
        const std::optional<pid_t> pid = box.daemon_pid();
        if (!pid)
            return;
        const std::vector<std::string> name = sandbox::lines_of(scratch::read_file(name_file));
        const long before = switches_of(*pid);
        flooded = flood(name.at(0));
        const long after = switches_of(*pid);
        woken = before < 0 || after < 0 ? -1 : after - before;
        std::FILE* done = std::fopen((box.log_dir() + "/flooded").c_str(), "w");
        if (done != nullptr)
            std::fclose(done);
    });
    const sandbox::Outcome outcome = box.run(shell(
        kLockNameScript + " \"$0\" || exit 10; echo \"$name\" >/var/log/lock.name;"
        " for i in $(seq 600); do [ -e /var/log/flooded ] && break; sleep 0.05; done;"
        " \"$0\" 2>/var/log/second.err; echo $? >/var/log/second.status"), 60000);
    flooder.join();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::cout << "context switches of the daemon during the flood: " << woken << "\n";
    EXPECT_EQ(flooded, 1) << "the queue was never full";
    EXPECT_GE(woken, 0);
    EXPECT_LE(woken, 20);
    EXPECT_EQ(scratch::read_file(box.log_dir() + "/second.status"), "1\n");
    // Refused by the kernel's list of sockets, whether or not the queue is still full: while it
    // is, the daemon cannot be asked its pid; once the pause has let the waiting connections go
    // again (its budget is per second), it can.
    const std::string second = sandbox::without_filter_warning(scratch::read_file(box.log_dir() + "/second.err"));
    const std::string refused = "ddnsd: a daemon already runs for /etc/ddns.conf";
    const std::optional<pid_t> first = box.daemon_pid();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(second == refused + "\n" || second == refused + " (pid " + inner_pid(*first) + ")\n") << second;
    const std::vector<std::string> name = sandbox::lines_of(scratch::read_file(box.log_dir() + "/lock.name"));
    ASSERT_EQ(name.size(), 1u);
    // One daemon, one cycle: no second one posted. The next comes when asked for.
    EXPECT_EQ(server.requests().size(), 1u);
    const std::optional<pid_t> pid = box.daemon_pid();
    ASSERT_TRUE(pid.has_value());
    ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
    ASSERT_TRUE(box.wait_for_log_lines(14, 20000)) << box.log();
    EXPECT_TRUE(eventually([&] { return waiting_on(name[0]) == 0; }, 5000)) << waiting_on(name[0]);
    EXPECT_EQ(server.requests().size(), 2u);
}

// A holder of the starter's own user whose queue stays full cannot be asked its pid, but
// the kernel's list of sockets still says whose it is: the start is refused.
TEST(StartUpE2E, AHolderThatCannotBeAskedRefusesTheStart)
{
    if (kEmulated)
        GTEST_SKIP() << "qemu-user passes no NETLINK_SOCK_DIAG through, so the daemon there asks the lock's holder "
                        "as on a kernel before 5.3";
    fake::Server server(fake::answering(ok_answer()));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for(server.port()));
    // Listens with room for one connection, takes it, and never accepts.
    const sandbox::Outcome outcome = box.run(shell(
        kLockNameScript +
        " perl -MSocket -MFcntl -e '"
        "socket(my $s, AF_UNIX, SOCK_STREAM, 0) or die; bind($s, pack_sockaddr_un(\"\\0$ARGV[0]\")) or die;"
        " listen($s, 0) or die; my @held; for (1 .. 8) { socket(my $c, AF_UNIX, SOCK_STREAM, 0) or die;"
        " fcntl($c, F_SETFL, O_NONBLOCK) or die; connect($c, pack_sockaddr_un(\"\\0$ARGV[0]\")) or last; push @held, $c }"
        " print \"full\\n\"; close STDOUT; sleep 60' \"$name\" >/var/log/holder.out &"
        " for i in $(seq 200); do [ -s /var/log/holder.out ] && break; sleep 0.05; done;"
        " \"$0\" 2>/var/log/start.err; echo $? >/var/log/start.status"), 30000);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_EQ(scratch::read_file(box.log_dir() + "/holder.out"), "full\n");
    EXPECT_EQ(scratch::read_file(box.log_dir() + "/start.status"), "1\n");
    EXPECT_EQ(sandbox::without_filter_warning(scratch::read_file(box.log_dir() + "/start.err")),
              "ddnsd: a daemon already runs for /etc/ddns.conf\n");
    EXPECT_TRUE(server.requests().empty());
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
