// What code that took the running daemon over could still reach, tried from inside it: a
// library preloaded into the real ddnsd makes the attempts in the lookup child, which runs
// behind the daemon's whole fence, before it looks the server's name up. Landlock must refuse
// a file of the daemon's user, a signal to another of its processes, a TCP port other than
// the server's and an abstract socket outside, while the cycle itself still succeeds.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"

namespace {

using sandbox::eventually;

using std::chrono::steady_clock;

constexpr const char* kServerName = "update.landlock.test";
constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "ddnsd-user:x:4242:4243::/nonexistent:/usr/sbin/nologin\n";
constexpr const char* kGroup = "root:x:0:\nddnsd-user:x:4243:\n";

// The version of Landlock this kernel speaks (0: none), as the daemon asks for it.
int landlock_version()
{
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
    return version > 0 ? static_cast<int>(version) : 0;
}

// An abstract Unix socket that listens in the test's own process, outside the daemon.
class AbstractListener {
public:
    explicit AbstractListener(std::string name) : name_(std::move(name))
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        name_.copy(address.sun_path + 1, sizeof address.sun_path - 1);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 8) == 0;
    }
    ~AbstractListener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    AbstractListener(const AbstractListener&) = delete;
    AbstractListener& operator=(const AbstractListener&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] const std::string& name() const { return name_; }

private:
    std::string name_;
    int fd_ = -1;
    bool ok_ = false;
};

struct Attempt {
    const char* line;  // what the probe says, up to its outcome
    int version;       // the first Landlock version that refuses it
    const char* refused;
};

const Attempt kAttempts[] = {
    {"probe: open a file for writing: ", 1, "EACCES"},
    {"probe: connect to another TCP port: ", 4, "EACCES"},
    {"probe: signal another process of its user: ", 6, "EPERM"},
    {"probe: connect to an abstract socket outside: ", 6, "EPERM"},
    {"probe: connect to a Unix socket with a path: ", 9, "EACCES"},
    {"probe: connect a UDP socket to another port: ", 10, "EACCES"},
    {"probe: send a UDP datagram to another port: ", 10, "EACCES"},
    {"probe: bind a UDP socket: ", 10, "EACCES"},
};

struct Start {
    const char* name;
    const char* user_option;  // nullptr: root, no -u
    const char* file;         // a file that user may write outside the log's directory
    const char* as_user;      // how the other process of the user is started
};

const Start kStarts[] = {
    {"root", nullptr, "/etc/passwd", ""},
    {"-u ddnsd-user", "ddnsd-user", "/etc/owned-by-user", "setpriv --reuid=4242 --regid=4243 --clear-groups "},
};

TEST(LandlockE2E, CodeInsideTheDaemonReachesNothingBeyondItsCycle)
{
    const int version = landlock_version();
    if (version == 0)
        GTEST_SKIP() << "no Landlock in this kernel (or the emulator refuses it): nothing to show";
    for (const Start& start : kStarts) {
        SCOPED_TRACE(start.name);
        fake::Server server(fake::answering(fake::plain_answer(fake::result_body("0", "203.0.113.10"))));
        fake::Server other(fake::answering(fake::plain_answer(fake::result_body("0", "203.0.113.10"))));
        const AbstractListener outside("ddnsd-landlock-test-" + std::to_string(::getpid()));
        ASSERT_TRUE(outside.ok());
        sandbox::Sandbox box;
        box.put_named_server(kServerName, server.port());
        box.put_etc("passwd", kPasswd, 0644);
        box.put_etc("group", kGroup, 0644);
        box.put_etc("owned-by-user", "", 0644);
        ASSERT_EQ(::chown((box.etc_dir() + "/owned-by-user").c_str(), 4242, 4243), 0);
        // Beside the log, which the daemon may write: a right to write is no right to connect.
        const sandbox::PathListener unix_socket(box.log_dir() + "/probe.sock", 0777);  // anyone's
        ASSERT_TRUE(unix_socket.ok());
        std::string script = start.as_user + std::string("sleep 60 & exec env PROBE_PID=$! PROBE_FILE=") + start.file +
                             " PROBE_PORT=" + std::to_string(other.port()) + " PROBE_ABSTRACT=" + outside.name() +
                             " PROBE_UNIX=/var/log/probe.sock PROBE_UDP_PORT=" + std::to_string(other.port()) +
                             " LD_PRELOAD=" + FENCE_PROBE + " ASAN_OPTIONS=verify_asan_link_order=0 " +
                             sandbox::ddnsd_path() + " --foreground";
        if (start.user_option != nullptr)
            script += std::string(" -u ") + start.user_option;
        const sandbox::Outcome started = box.run({"sh", "-c", script}, 1000);
        ASSERT_EQ(started.status, -1) << "returned: " << started.err;
        // The cycle still reaches its server, which proves the lookup and the exchange whole.
        ASSERT_TRUE(eventually([&] { return box.log().find("UP Success!") != std::string::npos; }, 20000))
            << box.log() << box.err();
        const std::string err = box.err();
        for (const Attempt& attempt : kAttempts) {
            SCOPED_TRACE(attempt.line);
            const std::size_t at = err.find(attempt.line);
            ASSERT_NE(at, std::string::npos) << err;
            const std::string outcome = err.substr(at + std::strlen(attempt.line),
                                                   err.find('\n', at) - at - std::strlen(attempt.line));
            if (version < attempt.version)
                std::cout << "Landlock " << version << " cannot refuse this; not checked\n";
            else
                EXPECT_EQ(outcome, attempt.refused);
        }
        box.stop();
    }
}

}  // namespace

// A lookup file the daemon's user may not read is not taken for a missing one (after which
// the lookup would quietly ask 127.0.0.1): the log says which file, and the cycle fails.
TEST(LandlockE2E, ALookupFileThatMayNotBeReadIsSaidInTheLog)
{
    struct Case {
        const char* file;
        const char* record;
    };
    const Case cases[] = {
        {"hosts", "Run DDNS Update:  Name lookup may not read /etc/hosts\n"},
        {"resolv.conf", "Run DDNS Update:  Name lookup may not read /etc/resolv.conf\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", "DDNS_ZUNA_USER carol\nDDNS_ZUNA_PWD secret\nDATA_TYPE Plain\nDDNS_SERVER " +
                                     std::string(kServerName) + "\nPORT 80\nSCRIPT_NAME /ddns/update.php\n");
        box.put_etc("hosts", "127.0.0.1\tlocalhost\n", 0644);
        box.put_etc("passwd", kPasswd, 0644);
        box.put_etc("group", kGroup, 0644);
        // Root's, and no one else may read it.
        box.put_etc(c.file, "# nothing for others\n", 0600);
        const sandbox::Outcome outcome = box.run({sandbox::ddnsd_path(), "--once", "-u", "ddnsd-user"}, 30000);
        EXPECT_EQ(outcome.status, 3) << outcome.err;
        const std::string log = box.log();
        const std::size_t at = log.find(c.record);
        ASSERT_NE(at, std::string::npos) << log;
        // Before the record of the failed lookup, which stays as it was.
        EXPECT_NE(log.find("Run DDNS Update:  ", at + 1), std::string::npos) << log;
    }
}

// The log removed while the daemon runs is created again by the next cycle, and one past its
// limit is emptied: the rights the fenced daemon keeps on the log's directory allow that.
// Kept root, so that nothing but Landlock could stand in the way in root's /var/log.
TEST(LandlockE2E, TheLogIsStillEmptiedAndCreatedAgain)
{
    if (landlock_version() == 0)
        GTEST_SKIP() << "no Landlock in this kernel (or the emulator refuses it): nothing to show";
    fake::Server server(fake::answering(fake::plain_answer(fake::result_body("0", "203.0.113.10"))));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", "DDNS_ZUNA_USER carol\nDDNS_ZUNA_PWD secret\nDATA_TYPE Plain\nDDNS_SERVER 127.0.0.1\nPORT " +
                                 std::to_string(server.port()) + "\nSCRIPT_NAME /ddns/update.php\n");
    box.put_log("ddns.log", std::string(1000 * 1024, 'x') + "\n");
    const sandbox::Outcome started = box.run({sandbox::ddnsd_path(), "--foreground", "-u", "root"}, 1000);
    ASSERT_EQ(started.status, -1) << "returned: " << started.err;
    ASSERT_TRUE(eventually([&] { return box.log().find("UP Success!") != std::string::npos; }, 20000)) << box.err();
    EXPECT_EQ(box.log().find("xxx"), std::string::npos) << "not emptied past its limit";
    const std::optional<pid_t> pid = box.daemon_pid();
    ASSERT_TRUE(pid.has_value());
    ASSERT_EQ(::unlink((box.log_dir() + "/ddns.log").c_str()), 0);
    ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
    EXPECT_TRUE(eventually([&] { return box.log().find("UP Success!") != std::string::npos; }, 20000))
        << "no new log: " << box.err();
}

// A DHCP client's new resolv.conf, or sed -i on the hosts file, is a new file renamed over
// the old one: the fenced daemon still reads it at the next cycle.
TEST(LandlockE2E, ALookupFileReplacedByARenameIsStillRead)
{
    if (landlock_version() == 0)
        GTEST_SKIP() << "no Landlock in this kernel (or the emulator refuses it): nothing to show";
    fake::Server server(fake::answering(fake::plain_answer(fake::result_body("0", "203.0.113.10"))));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", "DDNS_ZUNA_USER carol\nDDNS_ZUNA_PWD secret\nDATA_TYPE Plain\nDDNS_SERVER " +
                                 std::string(kServerName) + "\nPORT " + std::to_string(server.port()) +
                                 "\nSCRIPT_NAME /ddns/update.php\n");
    const std::string hosts = "127.0.0.1\tlocalhost\n127.0.0.1\t" + std::string(kServerName) + "\n";
    box.put_etc("hosts", hosts, 0644);
    const sandbox::Outcome started = box.run({sandbox::ddnsd_path(), "--foreground"}, 1000);
    ASSERT_EQ(started.status, -1) << "returned: " << started.err;
    const auto successes = [&] {
        const std::string log = box.log();
        std::size_t count = 0;
        for (std::size_t at = log.find("UP Success!"); at != std::string::npos; at = log.find("UP Success!", at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(eventually([&] { return successes() == 1; }, 20000)) << box.log() << box.err();
    for (const char* file : {"hosts", "resolv.conf"}) {
        SCOPED_TRACE(file);
        const std::string path = box.inside("/etc/") + file;
        const std::string content = std::string(file) == "hosts" ? hosts : "nameserver 127.0.0.1\n";
        const std::string fresh = path + ".new";
        FILE* out = std::fopen(fresh.c_str(), "w");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), out), content.size());
        ASSERT_EQ(std::fclose(out), 0);
        ASSERT_EQ(::chmod(fresh.c_str(), 0644), 0);
        ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
        const std::size_t before = successes();
        const std::optional<pid_t> pid = box.daemon_pid();
        ASSERT_TRUE(pid.has_value());
        ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
        EXPECT_TRUE(eventually([&] { return successes() == before + 1; }, 20000)) << box.log();
        EXPECT_EQ(box.log().find("may not read"), std::string::npos) << box.log();
    }
}
