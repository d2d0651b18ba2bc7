// Tries a file as the daemon's user would, for the configuration check run by root.
#include "fence/readable_as.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/fork.h"
#include "base/message.h"
#include "fence/user_switch.h"

namespace {
// The child's status for a change of user that failed: no errno the open gives.
constexpr int kNoSwitch = 255;
}  // namespace

int error_reading_as(const Account& account, const char* path)
{
    const pid_t child = fork_child();
    if (child < 0)
        return -1;
    if (child == 0) {
        Message problem;
        if (switch_user(account, problem.out()) != 0)
            ::_exit(kNoSwitch);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : (errno > 0 && errno < kNoSwitch ? errno : kNoSwitch));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == kNoSwitch)
        return -1;
    return WEXITSTATUS(status);
}
