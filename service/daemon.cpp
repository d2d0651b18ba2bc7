// Detaches the daemon from the terminal that started it.
#include "service/daemon.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr const char* kWorkDir = "/var/log";

// Every descriptor the starter left open, however high: the daemon keeps none of them.
void close_inherited_descriptors()
{
    // The system call itself: musl (the static builds) has no wrapper for it.
    if (::syscall(SYS_close_range, 0L, static_cast<long>(~0U), 0L) == 0)
        return;
    // Kernels before 5.9 lack close_range: close up to the descriptor limit instead.
    rlimit limit{};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? limit.rlim_cur
                           : 1024 * 1024;
    for (rlim_t fd = 0; fd < top; ++fd)
        (void)::close(static_cast<int>(fd));
}

// The intermediate process's exit status, or 1 if it did not exit normally.
int wait_for(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
}  // namespace

pid_t Fork()
{
    const pid_t pid = ::fork();
    if (pid < 0) {
        // Only the started and the intermediate process fork; both still have the terminal.
        std::fprintf(stderr, "ddnsd: cannot fork: %s\n", std::strerror(errno));
        std::exit(1);
    }
    return pid;
}

void init_daemon()
{
    // The started process waits for the intermediate one, which exits right after its own
    // fork: when the command returns, the daemon is the only process left, so a service
    // manager that takes the survivor as the main process never takes the wrong one. Its
    // status is passed on, so a failed second fork is not reported as a started daemon.
    if (const pid_t intermediate = Fork(); intermediate != 0)
        std::exit(wait_for(intermediate));
    (void)::setsid();
    // The second fork leaves a process that is not a session leader, so no terminal it
    // opens can become its controlling terminal.
    if (Fork() != 0)
        std::exit(0);
    close_inherited_descriptors();
    // Nothing is left to report a failure to once the descriptors are closed.
    if (::chdir(kWorkDir) != 0) {
    }
    (void)::umask(0);
    // A reader that goes away must not end the daemon: writes then fail instead.
    (void)::signal(SIGPIPE, SIG_IGN);
}
