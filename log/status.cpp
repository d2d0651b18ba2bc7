// Reads the activity log's last cycles back for the --status report.
#include "log/status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>

#include "log/activity_log.h"
#include "base/message.h"
#include "clock/local_time.h"
#include "base/text.h"
#include "base/text_out.h"
#include "base/unique_fd.h"
#include "log/failure_records.h"

namespace {

// Enough for the last few cycles (one is at most seven short records).
constexpr std::size_t kTailBytes = 4096;
constexpr std::size_t kMaxShown = 80;

constexpr std::string_view kSuccessHead = "Update IP =  ";
constexpr std::string_view kSuccessTail = "; UP Success!";
constexpr std::string_view kResultZero = "Result Value : 0";

struct Cycle {
    std::string_view stamp;
    std::string_view result;   // the result value record, if any
    std::string_view address;  // from the success record
    std::string_view failure;  // the failure record that ended it
    bool finished = false;
};

bool read_int(std::string_view text, int& out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

int index_of(std::string_view name, std::string_view names)
{
    for (std::size_t i = 0; i + 3 <= names.size(); i += 3) {
        if (part(names, i, 3) == name)
            return static_cast<int>(i / 3);
    }
    return -1;
}

bool is_time_stamp(std::string_view text)
{
    LocalInstants ignored{};
    return parse_time_stamp(text, ignored);
}

// Adds one record's text (prefix and newline removed) to the cycles seen so far.
void take_record(std::string_view text, Cycle& current, Cycle& last_finished)
{
    if (is_time_stamp(text)) {
        current = Cycle{};
        current.stamp = text;
        return;
    }
    if (current.stamp.empty() || current.finished)
        return;
    if (text.starts_with("Result Value : ")) {
        current.result = text;
    } else if (text.starts_with(kSuccessHead) && text.ends_with(kSuccessTail)) {
        current.address = part(text, kSuccessHead.size(), text.size() - kSuccessHead.size() - kSuccessTail.size());
        current.finished = true;
    } else {
        // The records carry their newline; the lines read back do not.
        for (const char* record = kFailureRecords; *record != '\0'; record = next_failure_record(record)) {
            const std::string_view failure{record};
            current.finished = current.finished || text == part(failure, 0, failure.size() - 1);
        }
        if (current.finished)
            current.failure = text;
    }
    if (current.finished)
        last_finished = current;
}

// The last finished cycle among the whole lines of tail; its views point into tail.
Cycle last_finished_cycle(std::string_view tail, bool starts_mid_line)
{
    if (starts_mid_line) {
        const std::size_t nl = tail.find('\n');
        tail.remove_prefix(nl == std::string_view::npos ? tail.size() : nl + 1);
    }
    const std::string_view prefix = kRecordPrefix;
    Cycle current;
    Cycle last;
    for (std::size_t nl; (nl = tail.find('\n')) != std::string_view::npos; tail.remove_prefix(nl + 1)) {
        const std::string_view line = part(tail, 0, nl);
        if (line.starts_with(prefix))
            take_record(part(line, prefix.size()), current, last);
    }
    return last;
}

int refuse(int out, const char* reason, const char* path)
{
    say(out, "ddnsd: ", reason, " ", path, "\n");
    return 1;
}

int cannot_read(int out, const char* path, int error)
{
    say(out, "ddnsd: cannot read the log ", path, ": ", ErrorText{error}, "\n");
    return 1;
}

// Text from the log as a C string would show it: up to a zero byte, at most kMaxShown.
std::string_view shown(std::string_view text) { return part(text, 0, std::min(kMaxShown, text.find('\0'))); }

}  // namespace

bool parse_time_stamp(std::string_view text, LocalInstants& out)
{
    // "Www Mmm dd hh:mm:ss yyyy", the day padded with a blank to two places.
    if (text.size() < 24 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':' || text[19] != ' ')
        return false;
    std::tm t{};
    std::string_view day = part(text, 8, 2);
    if (day.front() == ' ')
        day.remove_prefix(1);
    t.tm_mon = index_of(part(text, 4, 3), "JanFebMarAprMayJunJulAugSepOctNovDec");
    int year = 0;
    if (index_of(part(text, 0, 3), "SunMonTueWedThuFriSat") < 0 || t.tm_mon < 0 || !read_int(day, t.tm_mday) ||
        !read_int(part(text, 11, 2), t.tm_hour) || !read_int(part(text, 14, 2), t.tm_min) ||
        !read_int(part(text, 17, 2), t.tm_sec) || !read_int(part(text, 20), year) || year < INT_MIN + 1900)
        return false;
    t.tm_year = year - 1900;
    t.tm_isdst = -1;
    return from_local_time(t, out);
}

int report_status(const char* path, std::time_t now, int out)
{
    const UniqueFd fd{::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)};
    struct stat st {};
    if (!fd)
        return cannot_read(out, path, errno);
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(out, "not a regular file:", path);

    std::array<char, kTailBytes> tail{};
    const off_t from = st.st_size > static_cast<off_t>(tail.size()) ? st.st_size - static_cast<off_t>(tail.size()) : 0;
    const ssize_t got = ::pread(fd.get(), tail.data(), tail.size(), from);
    if (got < 0)
        return cannot_read(out, path, errno);
    const Cycle cycle = last_finished_cycle({tail.data(), static_cast<std::size_t>(got)}, from > 0);
    if (cycle.stamp.empty())
        return refuse(out, "no finished update cycle in", path);

    LocalInstants instants{};
    (void)parse_time_stamp(cycle.stamp, instants);
    // Past a fall-back the later occurrence is the one that has happened, if it has.
    const std::time_t began = now >= instants.last ? instants.last : instants.first;
    const long long age = static_cast<long long>(now) - static_cast<long long>(began);
    const bool updated = cycle.failure.empty() && cycle.result == kResultZero;
    say(out, "last cycle: ", part(cycle.stamp, 0, cycle.stamp.find('\0')), ", ", age, " s ago\n");
    if (!cycle.address.empty())
        say(out, "address: ", shown(cycle.address), "\n");
    if (updated)
        say(out, "outcome: updated\n");
    else
        say(out, "outcome: failed: ", shown(cycle.failure.empty() ? cycle.result : cycle.failure), "\n");
    if (!updated) {
        say(out, "ddnsd: the last update cycle failed\n");
        return 1;
    }
    if (age < 0) {
        say(out, "ddnsd: the last update cycle is dated in the future\n");
        return 1;
    }
    if (age > kFreshSeconds) {
        say(out, "ddnsd: the last update cycle began more than ", kFreshSeconds, " s ago\n");
        return 1;
    }
    return 0;
}
