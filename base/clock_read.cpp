// Reads the system's clocks: the C library's call with glibc, the system call with musl.
#include "base/clock_read.h"

#ifndef __GLIBC__
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

#ifdef __GLIBC__

timespec clock_now(clockid_t clock)
{
    timespec t{};
    (void)::clock_gettime(clock, &t);
    return t;
}

#else

// musl's clock_gettime looks the call up in the kernel's vDSO first, which brings an ELF
// symbol reader of nearly a kilobyte into a static program; the daemon reads a clock a few
// times a cycle, where the cost of the system call does not count.
timespec clock_now(clockid_t clock)
{
    timespec t{};
#ifdef SYS_clock_gettime64
    // A 32-bit target: the call with 64-bit seconds, and the old one on kernels before 5.1
    // (which musl's headers call clock_gettime32).
#ifdef SYS_clock_gettime32
    constexpr long kOldCall = SYS_clock_gettime32;
#else
    constexpr long kOldCall = SYS_clock_gettime;
#endif
    long long wide[2] = {};
    if (::syscall(SYS_clock_gettime64, static_cast<long>(clock), wide) == 0) {
        t.tv_sec = static_cast<time_t>(wide[0]);
        t.tv_nsec = static_cast<long>(wide[1]);
    } else if (errno == ENOSYS) {
        long narrow[2] = {};
        if (::syscall(kOldCall, static_cast<long>(clock), narrow) == 0) {
            t.tv_sec = narrow[0];
            t.tv_nsec = narrow[1];
        }
    }
#else
    (void)::syscall(SYS_clock_gettime, static_cast<long>(clock), &t);
#endif
    return t;
}

#endif
