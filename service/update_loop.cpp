// Runs the update cycle forever: time stamp, exchange, pause.
#include "service/update_loop.h"

#include <array>
#include <cstdlib>

#include "log/activity_log.h"
#include "clock/local_time.h"
#include "base/clock_read.h"
#include "base/signals.h"
#include "base/text_out.h"
#include "base/wait.h"
#include "hook/hook_runner.h"
#include "service/instance_lock.h"
#include "update/exchange.h"

namespace {
// Arrays of characters, not of pointers: no relocation for each in a position-independent
// program.
constexpr char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::size_t kTimeStampSize = 64;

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

void run_update_loop()
{
    for (;;) {
        // A cycle request that came before this cycle began is answered by it.
        (void)take_cycle_request();
        // Starts refused since the last cycle wait on the lock; their connections go now.
        let_refused_starts_go();
        write_time_stamp();
        tell_hooks(run_exchange());
        // Requests that arrived during the exchange bring one cycle at once, never a burst.
        if (stop_signal() != 0 || pause_until(Deadline{kPauseSeconds}) == PauseEnd::stopped)
            std::exit(0);
    }
}

ExchangeOutcome run_one_cycle()
{
    write_time_stamp();
    const ExchangeOutcome outcome = run_exchange();
    tell_hooks(outcome);
    return outcome;
}
