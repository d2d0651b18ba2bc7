// Bounded waits: a deadline that signals can neither shorten nor lengthen.
#pragma once
#include <poll.h>
#include <time.h>

class Deadline {
public:
    // Ends seconds from now on clock: CLOCK_MONOTONIC for a step's limit, CLOCK_BOOTTIME for
    // a pause that time stopped or suspended must count towards.
    explicit Deadline(int seconds, clockid_t clock = CLOCK_MONOTONIC);
    // Ends seconds after the point since on clock.
    Deadline(const timespec& since, int seconds, clockid_t clock);

    // The time left, or false once none is left.
    [[nodiscard]] bool left(timespec& out) const;
    [[nodiscard]] const timespec& end() const { return end_; }
    [[nodiscard]] clockid_t clock() const { return clock_; }
    // Whether this deadline ends before other (on the same clock).
    [[nodiscard]] bool before(const Deadline& other) const;

private:
    timespec end_{};
    clockid_t clock_;
};

enum class WaitResult { ready, timed_out, stopped, failed };

// Waits until fd shows one of events or the deadline passes. The stop and cycle-now
// signals are taken only inside the wait, so none can slip in between a look at the flags
// and the wait; after one the wait goes on with the time left, unless it asked for a stop.
[[nodiscard]] WaitResult wait_for_fd(int fd, short events, const Deadline& deadline);

// A timer that fires at a point on CLOCK_BOOTTIME, for the pause; -1 where the system has
// none (the pause then ends only when a wake-up finds its time gone).
[[nodiscard]] int open_pause_timer();

enum class PauseEnd { elapsed, cycle_requested, stopped, watch_ready };

// What the pause serves while it waits: each time fd (-1: none) has something to read, it
// calls serve with state, which returns false when fd is no longer to be watched in this
// pause; the pause goes on.
struct PauseServe {
    int fd = -1;
    bool (*serve)(void* state) = nullptr;
    void* state = nullptr;
};

// Sleeps until the deadline, a request for a cycle now, a stop, or until watch_fd (-1:
// none) has something to read, serving what serve names meanwhile. timer_fd (-1: none) is
// set to the deadline first, so that a deadline on CLOCK_BOOTTIME that passes while the
// process is stopped or the machine sleeps ends the pause as soon as either goes on.
[[nodiscard]] PauseEnd pause_until(const Deadline& deadline, int timer_fd = -1, int watch_fd = -1,
                                   PauseServe serve = {});
