// Detaches the daemon from the terminal that started it.
#include "service/daemon.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {
constexpr int kDescriptorsToClose = 256;
constexpr const char* kWorkDir = "/var/log";
}  // namespace

pid_t Fork()
{
    const pid_t pid = ::fork();
    if (pid < 0)
        std::exit(1);
    return pid;
}

void init_daemon()
{
    // The started process waits for the intermediate one, which exits right after its own
    // fork: when the command returns, the daemon is the only process left, so a service
    // manager that takes the survivor as the main process never takes the wrong one.
    if (const pid_t intermediate = Fork(); intermediate != 0) {
        while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
        }
        std::exit(0);
    }
    (void)::setsid();
    // The second fork leaves a process that is not a session leader, so no terminal it
    // opens can become its controlling terminal.
    if (Fork() != 0)
        std::exit(0);
    for (int fd = 0; fd < kDescriptorsToClose; ++fd)
        (void)::close(fd);
    // Nothing is left to report a failure to once the descriptors are closed.
    if (::chdir(kWorkDir) != 0) {
    }
    (void)::umask(0);
}
