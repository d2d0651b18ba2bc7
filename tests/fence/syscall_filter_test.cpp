// The daemon's own system-call filter, installed in a forked child: what a compromised
// daemon would try kills it with SIGSYS, and a whole update cycle through the daemon's own
// code (lookup child included) lives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "config/conf_reader.h"
#include "config/settings.h"
#include "fence/syscall_filter.h"
#include "tests/support/fake_server.h"
#include "tests/support/scratch.h"
#include "update/exchange.h"

namespace {

// The child's exit status when the kernel or an emulator (qemu-user) refused the filter.
constexpr int kNoFilter = 77;

// Runs body in a child behind the filter; its wait status. body's result is the exit status.
int status_behind_filter(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const char* step = nullptr;
        if (install_syscall_filter(step) != 0)
            ::_exit(kNoFilter);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Under qemu-user (the cross suites) the emulator refuses the filter, and these tests have
// nothing to look at; on this machine's own kernel a refusal is a failure.
bool filter_refused(int status)
{
    const bool refused = WIFEXITED(status) && WEXITSTATUS(status) == kNoFilter;
    if (refused && !DDNSD_EMULATED)
        ADD_FAILURE() << "the kernel refused the filter";
    return refused;
}

struct Forbidden {
    const char* name;
    std::function<long()> call;
};

TEST(SyscallFilter, WhatACycleNeverDoesKillsTheProcess)
{
    static char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    const Forbidden cases[] = {
        {"execve", [] { return ::syscall(SYS_execve, "/bin/true", argv, nullptr); }},
#if !defined(DDNSD_SANITIZED)  // the sanitizers' leak check at exit needs both
        {"ptrace", [] { return ::syscall(SYS_ptrace, PTRACE_TRACEME, 0, 0, 0); }},
        {"prctl other than the parent-death signal", [] { return ::syscall(SYS_prctl, PR_SET_DUMPABLE, 1, 0, 0, 0); }},
#endif
        {"mount", [] { return ::syscall(SYS_mount, "none", "/", "tmpfs", 0L, nullptr); }},
        {"setuid", [] { return ::syscall(SYS_setuid, 0); }},
        {"setresuid", [] { return ::syscall(SYS_setresuid, 0, 0, 0); }},
        {"unshare", [] { return ::syscall(SYS_unshare, CLONE_NEWUSER); }},
        {"setns", [] { return ::syscall(SYS_setns, -1, 0); }},
        {"finit_module", [] { return ::syscall(SYS_finit_module, -1, "", 0); }},
        {"bpf", [] { return ::syscall(SYS_bpf, 0, nullptr, 0); }},
        {"io_uring_setup", [] { return ::syscall(SYS_io_uring_setup, 1, nullptr); }},
        {"keyctl", [] { return ::syscall(SYS_keyctl, 0, 0, 0, 0, 0); }},
        {"clone into a new namespace", [] { return ::syscall(SYS_clone, CLONE_NEWNET | SIGCHLD, 0, 0, 0, 0); }},
        {"a packet socket", [] { return ::syscall(SYS_socket, AF_PACKET, SOCK_RAW, 0); }},
        {"chmod", [] { return ::syscall(SYS_fchmodat, AT_FDCWD, "/", 0777, 0); }},
        {"an ioctl other than FIONREAD", [] { return ::syscall(SYS_ioctl, STDERR_FILENO, TIOCSTI, "x"); }},
#if defined(__x86_64__)
        {"an x32 number", [] { return ::syscall(__X32_SYSCALL_BIT + SYS_getpid); }},
#endif
    };
    for (const Forbidden& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = status_behind_filter([&c] { return c.call() == -1 ? 1 : 0; });
        if (filter_refused(status))
            GTEST_SKIP() << "the filter cannot be installed here (an emulator or an old kernel)";
        ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGSYS);
    }
}

// Two calls are answered "no such call" instead: clone3, whose flags sit behind a pointer
// the filter cannot read (the C library then falls back to clone, whose flags it reads),
// and -1, which a tracer leaves in place of a call it skips to make it fail.
TEST(SyscallFilter, SomeCallsAreAnsweredAsUnknown)
{
    const Forbidden cases[] = {
#ifdef SYS_clone3
        {"clone3", [] { return ::syscall(SYS_clone3, nullptr, 0); }},
#endif
        {"no call", [] { return ::syscall(-1L); }},
    };
    for (const Forbidden& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = status_behind_filter([&c] { return c.call() == -1 && errno == ENOSYS ? 0 : 1; });
        if (filter_refused(status))
            GTEST_SKIP() << "the filter cannot be installed here";
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// One whole exchange against the fake server with the server named by host name, so the
// lookup child runs the C library's resolver behind the filter as well.
TEST(SyscallFilter, AWholeCycleLivesBehindIt)
{
    const scratch::Log log;
    for (const char* server_name : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(server_name);
        fake::Server server(fake::answering(fake::plain_answer(fake::result_body("0", "203.0.113.7"))));
        const std::string port = std::to_string(server.port());
        DDNS_ZUNA_USER = strdup2("alice", &DDNS_ZUNA_USER);
        DDNS_ZUNA_PWD = strdup2("secret", &DDNS_ZUNA_PWD);
        DATA_TYPE = strdup2("Plain", &DATA_TYPE);
        DDNS_SERVER = strdup2(server_name, &DDNS_SERVER);
        PORT = strdup2(port.c_str(), &PORT);
        SCRIPT_NAME = strdup2("/ddns/update.php", &SCRIPT_NAME);
        const int status = status_behind_filter([] { return run_exchange().outcome == ExchangeOutcome::updated ? 0 : 1; });
        clear_settings();
        if (filter_refused(status))
            GTEST_SKIP() << "the filter cannot be installed here";
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << log.text();
        EXPECT_NE(log.text().find("UP Success!"), std::string::npos) << log.text();
        log.clear();
    }
}

}  // namespace
