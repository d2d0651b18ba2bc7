// Preloaded into ddnsd by a test: the calls its signals rest on fail as a kernel may make
// them fail. DDNSD_FAIL_PAUSE_PPOLL=N fails every ppoll that would wait 25 s or more (the
// pause's; a cycle's waits are shorter) with error N; DDNSD_FAIL_SIGACTION=S fails the
// setting of any disposition but the default for signal S with EINVAL.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>

namespace {

int number_from(const char* name)
{
    const char* text = ::getenv(name);
    return text != nullptr ? ::atoi(text) : 0;
}

}  // namespace

extern "C" int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask)
{
    if (const int error = number_from("DDNSD_FAIL_PAUSE_PPOLL"); error != 0 && timeout != nullptr &&
                                                                 timeout->tv_sec >= 25) {
        errno = error;
        return -1;
    }
    using Ppoll = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
    static const auto real = reinterpret_cast<Ppoll>(::dlsym(RTLD_NEXT, "ppoll"));
    return real != nullptr ? real(fds, count, timeout, mask) : -1;
}

extern "C" int sigaction(int signal_number, const struct sigaction* action, struct sigaction* old)
{
    if (const int failing = number_from("DDNSD_FAIL_SIGACTION");
        failing != 0 && signal_number == failing && action != nullptr && action->sa_handler != SIG_DFL) {
        errno = EINVAL;
        return -1;
    }
    using Sigaction = int (*)(int, const struct sigaction*, struct sigaction*);
    static const auto real = reinterpret_cast<Sigaction>(::dlsym(RTLD_NEXT, "sigaction"));
    return real != nullptr ? real(signal_number, action, old) : -1;
}
