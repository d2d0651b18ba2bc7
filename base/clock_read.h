// Reads the system's clocks.
#pragma once
#include <time.h>

// The time on clock (CLOCK_MONOTONIC, CLOCK_REALTIME) now; zero if it cannot be read.
[[nodiscard]] timespec clock_now(clockid_t clock);

// Seconds since the epoch, as time(nullptr) gives them.
[[nodiscard]] inline time_t wall_seconds() { return clock_now(CLOCK_REALTIME).tv_sec; }
