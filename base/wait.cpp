// Waits against a deadline, woken only by the daemon's own signals.
#include "base/wait.h"

#include <signal.h>
#include <sys/timerfd.h>

#include <array>
#include <cerrno>

#include "base/clock_read.h"
#include "base/signals.h"

namespace {

constexpr long kNanosPerSecond = 1'000'000'000;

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

Deadline::Deadline(int seconds, clockid_t clock) : Deadline(clock_now(clock), seconds, clock) {}

Deadline::Deadline(const timespec& since, int seconds, clockid_t clock) : end_(since), clock_(clock)
{
    end_.tv_sec += seconds;
}

bool Deadline::before(const Deadline& other) const
{
    return end_.tv_sec != other.end_.tv_sec ? end_.tv_sec < other.end_.tv_sec : end_.tv_nsec < other.end_.tv_nsec;
}

bool Deadline::left(timespec& out) const
{
    const timespec t = clock_now(clock_);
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

int open_pause_timer() { return ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK); }

PauseEnd pause_until(const Deadline& deadline, int timer_fd, int watch_fd, PauseServe serve)
{
    // A relative timeout is counted again from its rest after a stop, and never while the
    // machine sleeps; the timer holds the end itself. One that cannot be set is left out.
    const itimerspec at{{0, 0}, deadline.end()};
    if (timer_fd >= 0 && ::timerfd_settime(timer_fd, TFD_TIMER_ABSTIME, &at, nullptr) != 0)
        timer_fd = -1;
    // poll passes over a negative descriptor.
    std::array<pollfd, 3> fds{{{timer_fd, POLLIN, 0}, {watch_fd, POLLIN, 0}, {serve.serve != nullptr ? serve.fd : -1, POLLIN, 0}}};
    for (;;) {
        if (stop_signal() != 0)
            return PauseEnd::stopped;
        if (take_cycle_request())
            return PauseEnd::cycle_requested;
        for (pollfd& p : fds)
            p.revents = 0;
        const Slice slice = poll_slice(fds.data(), fds.size(), deadline);
        // What is served is served and the pause goes on; anything but data to read would
        // wake every poll again, a busy loop, so it is no longer watched.
        pollfd& served = fds[2];
        if (slice == Slice::ready && served.revents != 0) {
            if (served.revents != POLLIN || !serve.serve(serve.state))
                served.fd = -1;
            if (fds[0].revents == 0 && fds[1].revents == 0)
                continue;
        }
        switch (slice) {
        case Slice::timed_out: return PauseEnd::elapsed;
        case Slice::ready: return fds[0].revents != 0 ? PauseEnd::elapsed : PauseEnd::watch_ready;
        case Slice::failed: {
            // Never a busy loop that would post without a pause, nor a sleep deaf to the
            // signals: they are waited for a second at a time, then ppoll is tried again.
            timespec left{};
            if (deadline.left(left))
                wait_for_signal(left.tv_sec >= 1 ? timespec{1, 0} : left);
            break;
        }
        case Slice::interrupted: break;
        }
    }
}
