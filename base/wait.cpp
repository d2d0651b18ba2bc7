// Waits against a monotonic deadline, woken only by the daemon's own signals.
#include "base/wait.h"

#include <signal.h>

#include <cerrno>

#include "base/clock_read.h"
#include "base/signals.h"

namespace {

constexpr long kNanosPerSecond = 1'000'000'000;

timespec now() { return clock_now(CLOCK_MONOTONIC); }

// One ppoll with the daemon's signals let through, for at most the time left.
enum class Slice { ready, timed_out, interrupted, failed };

Slice poll_slice(pollfd* fds, nfds_t count, const Deadline& deadline)
{
    timespec left{};
    if (!deadline.left(left))
        return Slice::timed_out;
    const int n = ::ppoll(fds, count, &left, &wait_signal_mask());
    if (n > 0)
        return Slice::ready;
    if (n == 0)
        return Slice::timed_out;
    return errno == EINTR ? Slice::interrupted : Slice::failed;
}

}  // namespace

Deadline::Deadline(int seconds) : end_(now()) { end_.tv_sec += seconds; }

bool Deadline::left(timespec& out) const
{
    const timespec t = now();
    long long ns = (static_cast<long long>(end_.tv_sec) - t.tv_sec) * kNanosPerSecond +
                   (end_.tv_nsec - t.tv_nsec);
    if (ns <= 0)
        return false;
    out.tv_sec = static_cast<time_t>(ns / kNanosPerSecond);
    out.tv_nsec = static_cast<long>(ns % kNanosPerSecond);
    return true;
}

WaitResult wait_for_fd(int fd, short events, const Deadline& deadline)
{
    for (;;) {
        if (stop_signal() != 0)
            return WaitResult::stopped;
        pollfd p{fd, events, 0};
        switch (poll_slice(&p, 1, deadline)) {
        case Slice::ready: return WaitResult::ready;
        case Slice::timed_out: return WaitResult::timed_out;
        case Slice::failed: return WaitResult::failed;
        case Slice::interrupted: break;
        }
    }
}

PauseEnd pause_until(const Deadline& deadline, int fd, bool (*on_readable)())
{
    // poll skips an entry with a negative descriptor.
    pollfd watched{on_readable != nullptr ? fd : -1, POLLIN, 0};
    for (;;) {
        if (stop_signal() != 0)
            return PauseEnd::stopped;
        if (take_cycle_request())
            return PauseEnd::cycle_requested;
        watched.revents = 0;
        const Slice slice = poll_slice(&watched, 1, deadline);
        // Anything but data to read would wake every poll again: a busy loop.
        if (slice == Slice::ready && (watched.revents != POLLIN || !on_readable()))
            watched.fd = -1;
        switch (slice) {
        case Slice::timed_out: return PauseEnd::elapsed;
        case Slice::failed: {
            // Never a busy loop that would post without a pause: sleep the time out.
            timespec left{};
            while (deadline.left(left) && ::nanosleep(&left, nullptr) != 0 && errno == EINTR) {
            }
            return PauseEnd::elapsed;
        }
        case Slice::ready:
        case Slice::interrupted: break;
        }
    }
}
