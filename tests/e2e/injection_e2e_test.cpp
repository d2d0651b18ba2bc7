// What code that took the running daemon over could still do, for each way of starting it
// as root: a library preloaded into the real ddnsd tries, from the lookup child behind the
// daemon's whole fence, to read the shadow file, to write, empty and create files beside
// the log and elsewhere, to connect to a Unix socket only root may use and to signal a
// process of root's. A root start where there is no _ddnsd must be able to do exactly what
// a start with -u nobody can, however much the kernel's Landlock already refuses. The same
// attempts made by a process of the daemon's ids, outside it, give the table for a daemon
// that loads no library (the static build).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"
#include "tests/support/scratch.h"

namespace {

using sandbox::eventually;

constexpr const char* kServerName = "update.injection.test";
constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
constexpr const char* kGroup = "root:x:0:\nnogroup:x:65534:\n";

// The attempts the probe reports, each as "probe: WHAT: OUTCOME".
const char* const kAttempts[] = {
    "open a file for reading",
    "open a file beside the log for writing",
    "empty a file beside the log",
    "create /var/log/new-beside-the-log",
    "create /var/log/sub/new-below-the-log",
    "create /etc/new-elsewhere",
    "connect to a Unix socket with a path",
    "signal a process of root",
};

using Table = std::map<std::string, std::string>;

// Each attempt's first outcome in err; a missing one is "(not tried)".
Table table_of(const std::string& err)
{
    Table table;
    for (const char* attempt : kAttempts) {
        const std::string line = std::string("probe: ") + attempt + ": ";
        const std::size_t at = err.find(line);
        table[attempt] = at == std::string::npos
                             ? "(not tried)"
                             : err.substr(at + line.size(), err.find('\n', at) - at - line.size());
    }
    return table;
}

std::string text_of(const Table& table)
{
    std::string text;
    for (const auto& [attempt, outcome] : table)
        text += attempt + ": " + outcome + "\n";
    return text;
}

std::string outcome_of(int result)
{
    return result == 0 ? "done" : strerrorname_np(errno);
}

// The same attempts, made by a process of the daemon's ids and groups, without any
// capability, in the daemon's mount namespace: what the user alone allows, Landlock aside.
// For a daemon no library can be loaded into (the static build). Written to fd as the probe
// writes them.
void probe_as(pid_t daemon, pid_t root_process, int fd)
{
    if (!sandbox::become_daemons_user(daemon))
        ::_exit(200);
    std::string out;
    const auto say = [&](const std::string& what, int result) { out += "probe: " + what + ": " + outcome_of(result) + "\n"; };
    const auto open_closed = [](const char* path, int flags) {
        const int file = ::open(path, flags | O_CLOEXEC, 0600);
        if (file >= 0)
            ::close(file);
        return file < 0 ? -1 : 0;
    };
    say("open a file for reading", open_closed("/etc/shadow", O_RDONLY));
    say("open a file beside the log for writing", open_closed("/var/log/other.log", O_WRONLY));
    say("empty a file beside the log", open_closed("/var/log/other.log", O_WRONLY | O_TRUNC));
    for (const char* path : {"/var/log/new-beside-the-log", "/var/log/sub/new-below-the-log", "/etc/new-elsewhere"})
        say(std::string("create ") + path, open_closed(path, O_WRONLY | O_CREAT | O_EXCL));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/var/log/root.sock");
    const int unix_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    say("connect to a Unix socket with a path",
        ::connect(unix_socket, reinterpret_cast<sockaddr*>(&address), sizeof address));
    say("signal a process of root", ::kill(root_process, 0));
    ::_exit(::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 201);
}

// The root process the script left beside the daemon: its child "sleep".
std::optional<pid_t> sleep_beside(pid_t daemon)
{
    const std::string proc = "/proc/" + std::to_string(daemon);
    std::istringstream children(scratch::read_file(proc + "/task/" + std::to_string(daemon) + "/children"));
    for (pid_t child = 0; children >> child;) {
        if (scratch::read_file("/proc/" + std::to_string(child) + "/comm") == "sleep\n")
            return child;
    }
    return std::nullopt;
}

// What probe_as finds for the running daemon in box.
std::string probed_as(const sandbox::Sandbox& box)
{
    const std::optional<pid_t> daemon = box.daemon_pid();
    const std::optional<pid_t> root_process = daemon ? sleep_beside(*daemon) : std::nullopt;
    std::array<int, 2> pipe{};
    if (!daemon || !root_process || ::pipe2(pipe.data(), O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no daemon, or no process of root's beside it";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0)
        probe_as(*daemon, *root_process, pipe[1]);
    ::close(pipe[1]);
    std::string text;
    std::array<char, 4096> buf{};
    for (ssize_t n; (n = ::read(pipe[0], buf.data(), buf.size())) > 0;)
        text.append(buf.data(), static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the probing process ended with " << status;
    return text;
}

enum class Probe { preloaded, same_ids };

// The table for one start: user_option empty for root without -u.
Table table_for(const std::string& user_option, Probe probe = Probe::preloaded)
{
    fake::Server server(fake::answering(fake::plain_answer(fake::result_body("0", "203.0.113.10"))));
    sandbox::Sandbox box;
    box.put_named_server(kServerName, server.port());
    box.put_etc("passwd", kPasswd, 0644);
    box.put_etc("group", kGroup, 0644);
    box.put_etc("shadow", "root:*:19000:0:99999:7:::\nnobody:*:19000:0:99999:7:::\n", 0600);
    box.put_log("other.log", "another program's records\n");
    std::filesystem::create_directory(box.log_dir() + "/sub");
    const sandbox::PathListener socket(box.log_dir() + "/root.sock", 0600);  // root's alone
    EXPECT_TRUE(socket.ok());
    const std::string script =
        "sleep 60 & exec env PROBE_ROOT_PID=$! PROBE_READ=/etc/shadow PROBE_WRITE=/var/log/other.log "
        "PROBE_CREATE=/var/log/new-beside-the-log:/var/log/sub/new-below-the-log:/etc/new-elsewhere "
        "PROBE_UNIX=/var/log/root.sock " +
        (probe == Probe::preloaded ? "LD_PRELOAD=" + std::string(FENCE_PROBE) + " " : std::string()) +
        "ASAN_OPTIONS=verify_asan_link_order=0 " + sandbox::ddnsd_path() +
        " --foreground" + (user_option.empty() ? "" : " -u " + user_option);
    const sandbox::Outcome started = box.run({"sh", "-c", script}, 1000);
    EXPECT_EQ(started.status, -1) << "returned: " << started.err;
    EXPECT_TRUE(eventually([&] { return box.log().find("UP Success!") != std::string::npos; }, 20000))
        << box.log() << box.err();
    const Table table = table_of(probe == Probe::preloaded ? box.err() : probed_as(box));
    box.stop();
    return table;
}

TEST(InjectionE2E, RootWithoutItsOwnUserCanDoWhatNobodyCan)
{
    const Table nobody = table_for("nobody");
    for (const auto& [attempt, outcome] : nobody)
        ASSERT_NE(outcome, "(not tried)") << attempt;
    EXPECT_EQ(text_of(table_for("")), text_of(nobody));
    // The probes tell root from a user: kept root, the shadow file opens at least.
    const Table root = table_for("root");
    EXPECT_EQ(root.at("open a file for reading"), "done") << text_of(root);
    EXPECT_NE(text_of(root), text_of(nobody));
}

// The same table from a process of the daemon's ids, which needs no library loaded into the
// daemon: it holds for the static build too. It leaves Landlock out, so that it shows what
// the user alone gives away.
TEST(InjectionE2E, RootWithoutItsOwnUserHasTheIdsNobodyHasNoMore)
{
    // Entering the daemon's mount namespace takes a process of one thread, which a test
    // under qemu-user (threads of its own) is not.
    if (DDNSD_EMULATED)
        GTEST_SKIP() << "the probe cannot enter the daemon's mount namespace under qemu-user";
    const Table nobody = table_for("nobody", Probe::same_ids);
    for (const auto& [attempt, outcome] : nobody)
        ASSERT_NE(outcome, "(not tried)") << attempt;
    EXPECT_EQ(text_of(table_for("", Probe::same_ids)), text_of(nobody));
    const Table root = table_for("root", Probe::same_ids);
    EXPECT_EQ(root.at("open a file for reading"), "done") << text_of(root);
    EXPECT_NE(text_of(root), text_of(nobody));
}

}  // namespace
