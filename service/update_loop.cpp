// Runs the update cycle forever: time stamp, exchange, pause.
#include "service/update_loop.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "log/activity_log.h"
#include "clock/local_time.h"
#include "base/clock_read.h"
#include "base/message.h"
#include "base/signals.h"
#include "base/text_out.h"
#include "base/wait.h"
#include "service/address_watch.h"
#include "service/instance_lock.h"
#include "update/exchange.h"

namespace {
// Arrays of characters, not of pointers: no relocation for each in a position-independent
// program.
constexpr char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::size_t kTimeStampSize = 64;

// A change of address seldom comes alone (the address, then the route through it): the ones
// that follow within this time share its cycle.
constexpr int kSettleSeconds = 1;
// A flapping link must not make the daemon hammer the server: a cycle a change brings begins
// at least this long after the one before began.
constexpr int kChangeGapSeconds = 10;

constexpr long kNanosPerMilli = 1'000'000;
constexpr long kNanosPerSecond = 1'000'000'000;

// The earlier of end and the next WATCHDOG=1 the supervisor is owed.
Deadline next_wake_up(const Deadline& end, const Supervisor& supervisor)
{
    if (supervisor.watchdog_ms <= 0)
        return end;
    timespec at = clock_now(end.clock());
    at.tv_sec += supervisor.watchdog_ms / 1000;
    at.tv_nsec += (supervisor.watchdog_ms % 1000) * kNanosPerMilli;
    if (at.tv_nsec >= kNanosPerSecond) {
        at.tv_sec += 1;
        at.tv_nsec -= kNanosPerSecond;
    }
    const Deadline wake{at, 0, end.clock()};
    return wake.before(end) ? wake : end;
}

// The pause after the cycle that began at began (on the boot clock). Returns false on a stop.
bool pause_after(const timespec& began, LoopEnds& ends)
{
    PauseSources& sources = ends.sources;
    const Supervisor& supervisor = ends.supervisor;
    Deadline end{kPauseSeconds, CLOCK_BOOTTIME};
    // Changes after the first only join the cycle it brings; they are read all the same, so
    // that the next pause hears only of what came after that cycle began.
    bool changed = false;
    timespec left{};
    for (;;) {
        const Deadline wake = next_wake_up(end, supervisor);
        switch (pause_until(wake, sources.timer, sources.watch, {ends.lock.fd, let_refused_starts_go, &ends.lock})) {
        case PauseEnd::stopped: return false;
        case PauseEnd::elapsed:
            // A wake-up for the watchdog alone: the pause goes on.
            if (!end.before(wake) && end.left(left)) {
                tell_watchdog(supervisor);
                continue;
            }
            return true;
        case PauseEnd::cycle_requested: return true;
        case PauseEnd::watch_ready: break;
        }
        const WatchNews news = read_address_watch(sources.watch);
        if (news == WatchNews::broken) {
            // A socket that can no longer be read would wake the pause for ever: the pause
            // goes on without it.
            (void)::close(sources.watch);
            sources.watch = -1;
        }
        if (news != WatchNews::change || changed)
            continue;
        changed = true;
        Deadline soon{kSettleSeconds, CLOCK_BOOTTIME};
        if (const Deadline gap{began, kChangeGapSeconds, CLOCK_BOOTTIME}; soon.before(gap))
            soon = gap;
        if (soon.before(end))
            end = soon;
    }
}

}  // namespace

std::string_view format_time_stamp(const std::tm& t, std::span<char> out)
{
    // The names come from our own tables so a broken tm can never index past them.
    const char* day = (t.tm_wday >= 0 && t.tm_wday < 7) ? kDays[t.tm_wday] : "???";
    const char* month = (t.tm_mon >= 0 && t.tm_mon < 12) ? kMonths[t.tm_mon] : "???";
    const long long year = 1900LL + t.tm_year;
    TextOut text{out};
    text.text(day).text(" ").text(month).number(t.tm_mday, 1, 3).text(" ");
    text.number(t.tm_hour, 2).text(":").number(t.tm_min, 2).text(":").number(t.tm_sec, 2);
    text.text(" ").number(year).text("\n");
    if (text.cut())
        return {};
    return text.view();
}

void write_time_stamp()
{
    const std::time_t now = wall_seconds();
    std::tm local{};
    // Reads the zone afresh each time, by its content, so the stamps follow a zone changed
    // while the daemon runs.
    if (!to_local_time(now, local))
        return;
    std::array<char, kTimeStampSize> text{};
    if (format_time_stamp(local, text).empty())
        return;
    write_log(text.data());
}

PauseSources open_pause_sources(bool watch)
{
    PauseSources sources;
    sources.timer = open_pause_timer();
    if (sources.timer < 0) {
        const int error = errno;
        say(STDERR_FILENO, "ddnsd: warning: no timer on the boot clock: ", ErrorText{error},
            "; the pause does not count time stopped or asleep\n");
    }
    if (watch)
        sources.watch = open_address_watch();
    return sources;
}

void run_update_loop(LoopEnds& ends)
{
    const Supervisor& supervisor = ends.supervisor;
    // The address the server last accepted, for the supervisor's status line.
    std::array<char, kMaxAddressLength + 1> address{};
    for (;;) {
        tell_watchdog(supervisor);
        const timespec began = clock_now(CLOCK_BOOTTIME);
        // A cycle request that came before this cycle began is answered by it.
        (void)take_cycle_request();
        // Connections that came during the last exchange wait on the lock; they go now.
        let_waiting_starts_go(ends.lock);
        write_time_stamp();
        const ExchangeReport report = run_exchange();
        tell_hooks(ends.hooks, report);
        if (report.address[0] != '\0')
            address = report.address;
        tell_watchdog(supervisor);
        if (report.outcome != ExchangeOutcome::stopped)
            tell_supervisor_outcome(supervisor, report.outcome, address.data());
        // Requests that arrived during the exchange bring one cycle at once, never a burst; so
        // do changes of address, after the gap.
        if (stop_signal() != 0 || !pause_after(began, ends))
            std::exit(0);
    }
}

ExchangeReport run_one_cycle(int shown_to, Hooks& hooks)
{
    write_time_stamp();
    const ExchangeReport report = run_exchange(shown_to);
    tell_hooks(hooks, report);
    return report;
}
