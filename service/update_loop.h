// The daemon's endless cycle: time stamp, one exchange, a 40-second pause that a change of
// this machine's addresses cuts short.
#pragma once
#include <ctime>
#include <span>
#include <string_view>

#include "hook/hook_runner.h"
#include "service/instance_lock.h"
#include "service/supervisor.h"
#include "update/exchange.h"

inline constexpr unsigned kPauseSeconds = 40;

// Lays a local time out as asctime does, newline included, within out.
// Returns the text, or an empty view if it does not fit.
std::string_view format_time_stamp(const std::tm& t, std::span<char> out);

// Writes the current local time as a record.
void write_time_stamp();

// What the pause waits on besides the signals, each -1 when absent: the timer that ends it on
// the boot clock and the watch on this machine's addresses. Both are kept for the daemon's
// whole life.
struct PauseSources {
    int timer = -1;
    int watch = -1;
};

// Opens the pause's sources, before the fence: the timer, and the watch when watch is true.
// Each that cannot be had is said once on standard error; the pause then does without it.
[[nodiscard]] PauseSources open_pause_sources(bool watch);

// What the daemon's loop waits on, reports to and holds, had before the fence: the pause's
// sources, the service manager's socket, the lock (whose waiting connections it lets go) and
// the hook process.
struct LoopEnds {
    PauseSources sources{};
    Supervisor supervisor{};
    HeldLock lock{};
    Hooks hooks{};
};

// Time stamp, exchange, the hook told, the supervisor told, pause, for ever. SIGUSR1 cuts the
// pause short, and so does a change on the watch, though never sooner than 10 seconds after
// the last cycle began; a stop ends the process with status 0 between two steps. The
// supervisor hears WATCHDOG=1 before and after each cycle and all through the pause.
[[noreturn]] void run_update_loop(LoopEnds& ends);

// One cycle: the time stamp and one exchange, the hook told; its report. What was said in
// the exchange is shown on shown_to, unless it is -1.
[[nodiscard]] ExchangeReport run_one_cycle(int shown_to, Hooks& hooks);
