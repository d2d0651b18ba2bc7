// Closes descriptors in ranges with close_range, or one by one where the kernel lacks it.
#include "base/descriptors.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

namespace {

// musl has no close_range wrapper; the system call is the same everywhere.
int close_fds(unsigned first, unsigned last)
{
    // Passed as long, the width syscall() reads its arguments with.
    return first > last ? 0
                        : static_cast<int>(::syscall(SYS_close_range, static_cast<long>(first), static_cast<long>(last), 0L));
}

}  // namespace

void close_descriptors_from(int first, int keep, int keep_too)
{
    const int low = keep < keep_too ? keep : keep_too;
    const int high = keep < keep_too ? keep_too : keep;
    bool closed = true;
    unsigned from = static_cast<unsigned>(first);
    for (const int kept : {low, high}) {
        if (kept < first || static_cast<unsigned>(kept) < from)
            continue;
        closed = closed && (static_cast<unsigned>(kept) == from || close_fds(from, static_cast<unsigned>(kept) - 1) == 0);
        from = static_cast<unsigned>(kept) + 1;
    }
    if (closed && close_fds(from, ~0U) == 0)
        return;
    // Kernels before 5.9 lack close_range: close up to the descriptor limit instead.
    rlimit limit{};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? limit.rlim_cur
                           : 1024 * 1024;
    for (rlim_t fd = static_cast<rlim_t>(first); fd < top; ++fd) {
        if (static_cast<int>(fd) != keep && static_cast<int>(fd) != keep_too)
            (void)::close(static_cast<int>(fd));
    }
}
