// Parses and applies POSIX TZ rules, without the C library's time-zone code.
#include "clock/zone_rule.h"

#include <algorithm>
#include <cstdint>

#include "clock/civil_time.h"

namespace {

constexpr unsigned kMaxOffsetHours = 24;  // glibc takes larger hours, minutes and seconds as these
constexpr unsigned kMaxOffsetMinutes = 59;
constexpr unsigned kDefaultChangeTime = 7200;  // 02:00

// The rest of the rule text. Each reader advances it over what it read, as glibc's do.
struct Cursor {
    std::string_view text;

    [[nodiscard]] bool at_end() const { return text.empty(); }
    [[nodiscard]] char peek() const { return text.empty() ? '\0' : text.front(); }
    void skip() { text.remove_prefix(1); }
    bool take(char c)
    {
        if (peek() != c || c == '\0')
            return false;
        skip();
        return true;
    }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Digits as strtoul reads them: a value past its range is its largest.
std::uint64_t read_digits(Cursor& in)
{
    std::uint64_t value = 0;
    bool overflow = false;
    for (; is_digit(in.peek()); in.skip()) {
        const unsigned digit = static_cast<unsigned>(in.peek() - '0');
        overflow = overflow || value > (UINT64_MAX - digit) / 10;
        value = value * 10 + digit;
    }
    return overflow ? UINT64_MAX : value;
}

// One number as sscanf's "%hu" reads it (glibc reads the rule's numbers so): blanks, a sign,
// digits, and the value cut to 16 bits. False, having read nothing, when there is none.
bool scan_short(Cursor& in, unsigned& out)
{
    Cursor at = in;
    while (is_space(at.peek()))
        at.skip();
    const bool negative = at.peek() == '-';
    if (at.peek() == '-' || at.peek() == '+')
        at.skip();
    if (!is_digit(at.peek()))
        return false;
    std::uint64_t value = read_digits(at);
    if (negative && value != UINT64_MAX)
        value = 0 - value;
    out = static_cast<unsigned>(value & 0xffff);
    in = at;
    return true;
}

// "hh[:mm[:ss]]" as sscanf's "%hu%n:%hu%n:%hu%n" reads it: the parts it finds replace those
// in parts, and the text is read up to the last one found. How many it found.
int scan_clock(Cursor& in, unsigned (&parts)[3])
{
    int found = 0;
    for (Cursor at = in; found < 3; ++found) {
        if ((found > 0 && !at.take(':')) || !scan_short(at, parts[found]))
            break;
        in = at;
    }
    return found;
}

// "EST" (three or more letters) or "<+0330>" (three or more letters, digits, '+' or '-').
bool skip_name(Cursor& in)
{
    Cursor at = in;
    std::size_t length = 0;
    for (; is_alpha(at.peek()); at.skip())
        ++length;
    if (length < 3) {
        at = in;
        if (!at.take('<'))
            return false;
        for (length = 0; is_alpha(at.peek()) || is_digit(at.peek()) || at.peek() == '+' || at.peek() == '-'; at.skip())
            ++length;
        if (!at.take('>') || length < 3)
            return false;
    }
    in = at;
    return true;
}

// POSIX offsets count west of Greenwich ("EST5"); ours count east. Standard time needs one;
// daylight saving time without one is an hour ahead of standard time (fallback).
bool read_offset(Cursor& in, bool standard, std::int32_t fallback, std::int32_t& seconds_east)
{
    const char sign = in.peek();
    if (standard && sign != '+' && sign != '-' && !is_digit(sign))
        return false;
    if (sign == '+' || sign == '-')
        in.skip();
    unsigned parts[3] = {0, 0, 0};
    if (scan_clock(in, parts) == 0) {
        seconds_east = fallback;
        return !standard;
    }
    const auto total = static_cast<std::int32_t>(std::min(parts[0], kMaxOffsetHours) * 3600 +
                                                 std::min(parts[1], kMaxOffsetMinutes) * 60 +
                                                 std::min(parts[2], kMaxOffsetMinutes));
    seconds_east = sign == '-' ? total : -total;
    return true;
}

// The day of a change; each number read is kept, even when a later part fails.
bool read_day(Cursor& in, bool start, RuleDate& out)
{
    if (in.peek() == 'J' || is_digit(in.peek())) {
        out.kind = in.take('J') ? 'J' : 'n';
        if (!is_digit(in.peek()))
            return false;
        const std::uint64_t day = read_digits(in);
        if (day > 365 || (out.kind == 'J' && day == 0))
            return false;
        out.day = static_cast<int>(day);
        return true;
    }
    if (in.take('M')) {
        out.kind = 'M';
        unsigned month = 0;
        unsigned week = 0;
        unsigned weekday = 0;
        const bool read = scan_short(in, month) && (out.month = static_cast<int>(month), in.take('.')) &&
                          scan_short(in, week) && (out.week = static_cast<int>(week), in.take('.')) &&
                          scan_short(in, weekday);
        if (read)
            out.day = static_cast<int>(weekday);
        return read && month >= 1 && month <= 12 && week >= 1 && week <= 5 && weekday <= 6;
    }
    if (!in.at_end())
        return false;
    out = start ? RuleDate{'M', 3, 2, 0, 0} : RuleDate{'M', 11, 1, 0, 0};
    return true;
}

// ",date[/time]"; the time of day is set only when the whole change was read.
bool read_date(Cursor& in, bool start, RuleDate& out)
{
    (void)in.take(',');
    if (!read_day(in, start, out) || (!in.at_end() && in.peek() != '/' && in.peek() != ','))
        return false;
    if (!in.take('/')) {
        out.time = kDefaultChangeTime;
        return true;
    }
    if (in.at_end())
        return false;
    const bool negative = in.take('-');
    unsigned parts[3] = {2, 0, 0};
    (void)scan_clock(in, parts);
    const auto seconds = static_cast<std::int32_t>(parts[0] * 3600 + parts[1] * 60 + parts[2]);
    out.time = negative ? -seconds : seconds;
    return true;
}

// The day (since the epoch) on which date falls in year.
std::int64_t day_of(const RuleDate& date, std::int64_t year)
{
    const std::int64_t new_year = days_from_civil(year, 1, 1);
    if (date.kind == 'J')
        return new_year + date.day - 1 + ((is_leap_year(year) && date.day >= 60) ? 1 : 0);
    if (date.kind == 'n')
        return new_year + date.day;
    // The first such weekday, then on by weeks while they stay in the month: week 5 is the
    // last. A weekday read past 6 (a rule that failed there) counts on as glibc's does.
    const std::int64_t first = days_from_civil(year, date.month, 1);
    int day = date.day - weekday_from_days(first);
    if (day < 0)
        day += 7;
    const int length = days_in_month(year, date.month);
    for (int week = 1; week < date.week && day + 7 < length; ++week)
        day += 7;
    return first + day;
}

}  // namespace

bool parse_zone_rule(std::string_view text, ZoneRule& out)
{
    Cursor in{text};
    // As glibc starts: no daylight saving offset, both changes on day 0 at 00:00.
    out = ZoneRule{{0, false}, {0, true}, {'n', 0, 0, 0, 0}, {'n', 0, 0, 0, 0}};
    if (!skip_name(in) || !read_offset(in, true, 0, out.standard.seconds))
        return false;
    if (in.at_end()) {
        out.daylight.seconds = out.standard.seconds;
        return true;
    }
    if (skip_name(in))
        (void)read_offset(in, false, out.standard.seconds + 3600, out.daylight.seconds);
    if (read_date(in, true, out.start))
        (void)read_date(in, false, out.end);
    const auto month_known = [](const RuleDate& date) { return date.kind != 'M' || (date.month >= 1 && date.month <= 12); };
    return month_known(out.start) && month_known(out.end);
}

LocalOffset rule_offset(const ZoneRule& rule, std::int64_t t)
{
    // The changes of t's year in UTC, as glibc computes them; when the start comes later in
    // the year than the end (the southern hemisphere), daylight saving time spans new year.
    const std::int64_t year = civil_from_days(floor_div(t, kSecondsPerDay)).year;
    const std::int64_t start = day_of(rule.start, year) * kSecondsPerDay + rule.start.time - rule.standard.seconds;
    const std::int64_t end = day_of(rule.end, year) * kSecondsPerDay + rule.end.time - rule.daylight.seconds;
    const bool dst = start > end ? (t < end || t >= start) : (t >= start && t < end);
    return dst ? rule.daylight : rule.standard;
}
