// Preloaded into ddnsd by a test: the second fork() of a process line fails as it does when
// the system is out of processes. The count is inherited, so the first fork's child fails.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

namespace {
int forks = 0;
}

extern "C" pid_t fork()
{
    if (++forks == 2) {
        errno = EAGAIN;
        return -1;
    }
    using Fork = pid_t (*)();
    static const auto real = reinterpret_cast<Fork>(::dlsym(RTLD_NEXT, "fork"));
    return real != nullptr ? real() : -1;
}
