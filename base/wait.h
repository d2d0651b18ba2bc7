// Bounded waits: a monotonic deadline that signals can neither shorten nor lengthen.
#pragma once
#include <poll.h>
#include <time.h>

class Deadline {
public:
    // Ends seconds from now.
    explicit Deadline(int seconds);

    // The time left, or false once none is left.
    [[nodiscard]] bool left(timespec& out) const;

private:
    timespec end_{};
};

enum class WaitResult { ready, timed_out, stopped, failed };

// Waits until fd shows one of events or the deadline passes. The stop and cycle-now
// signals are taken only inside the wait, so none can slip in between a look at the flags
// and the wait; after one the wait goes on with the time left, unless it asked for a stop.
[[nodiscard]] WaitResult wait_for_fd(int fd, short events, const Deadline& deadline);

enum class PauseEnd { elapsed, cycle_requested, stopped };

// Sleeps until the deadline, a request for a cycle now, or a stop. Meanwhile, each time fd
// (-1: none) has something to read, calls on_readable, which returns false when fd is no
// longer to be watched in this pause.
[[nodiscard]] PauseEnd pause_until(const Deadline& deadline, int fd = -1, bool (*on_readable)() = nullptr);
