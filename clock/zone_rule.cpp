// Parses and applies POSIX TZ rules, without the C library's time-zone code.
#include "clock/zone_rule.h"

#include "clock/civil_time.h"

namespace {

constexpr int kMaxOffsetHours = 24;  // POSIX: an offset is at most 24:59:59
constexpr int kMaxRuleHours = 167;   // a change may be given up to a week from its day

// The rest of the rule text. A reader that fails fails the whole rule, so none needs to undo
// what it took.
struct Cursor {
    std::string_view text;

    [[nodiscard]] bool at_end() const { return text.empty(); }
    [[nodiscard]] char peek() const { return text.empty() ? '\0' : text.front(); }
    bool take(char c)
    {
        if (peek() != c || c == '\0')
            return false;
        text.remove_prefix(1);
        return true;
    }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Up to max_digits digits; false when there are none or the value exceeds max.
bool read_number(Cursor& in, int max_digits, int max, int& out)
{
    int value = 0;
    int digits = 0;
    while (digits < max_digits && is_digit(in.peek())) {
        value = value * 10 + (in.peek() - '0');
        in.text.remove_prefix(1);
        ++digits;
    }
    out = value;
    return digits > 0 && value <= max;
}

// "EST" (three or more letters) or "<+0330>" (three or more letters, digits, '+' or '-').
bool skip_name(Cursor& in)
{
    std::size_t length = 0;
    if (in.take('<')) {
        while (is_alpha(in.peek()) || is_digit(in.peek()) || in.peek() == '+' || in.peek() == '-') {
            in.text.remove_prefix(1);
            ++length;
        }
        return length >= 3 && in.take('>');
    }
    while (is_alpha(in.peek())) {
        in.text.remove_prefix(1);
        ++length;
    }
    return length >= 3;
}

// [+|-]hh[:mm[:ss]] in seconds, hours at most max_hours.
bool read_duration(Cursor& in, int max_hours, std::int32_t& out)
{
    const bool negative = in.take('-');
    if (!negative)
        (void)in.take('+');
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    if (!read_number(in, 3, max_hours, hours))
        return false;
    if (in.take(':') && (!read_number(in, 2, 59, minutes) || (in.take(':') && !read_number(in, 2, 59, seconds))))
        return false;
    const std::int32_t total = hours * 3600 + minutes * 60 + seconds;
    out = negative ? -total : total;
    return true;
}

// POSIX offsets count west of Greenwich ("EST5"); ours count east.
bool read_offset(Cursor& in, std::int32_t& seconds_east)
{
    std::int32_t west = 0;
    if (!read_duration(in, kMaxOffsetHours, west))
        return false;
    seconds_east = -west;
    return true;
}

bool read_date(Cursor& in, RuleDate& out)
{
    bool ok = false;
    if (in.take('M')) {
        out.kind = 'M';
        ok = read_number(in, 2, 12, out.month) && out.month >= 1 && in.take('.') && read_number(in, 1, 5, out.week) &&
             out.week >= 1 && in.take('.') && read_number(in, 1, 6, out.day);
    } else if (in.take('J')) {
        out.kind = 'J';
        ok = read_number(in, 3, 365, out.day) && out.day >= 1;
    } else {
        out.kind = 'n';
        ok = read_number(in, 3, 365, out.day);
    }
    out.time = 7200;
    if (ok && in.take('/'))
        ok = read_duration(in, kMaxRuleHours, out.time);
    return ok;
}

// The day (since the epoch) on which date falls in year.
std::int64_t day_of(const RuleDate& date, std::int64_t year)
{
    const std::int64_t new_year = days_from_civil(year, 1, 1);
    if (date.kind == 'J')
        return new_year + date.day - 1 + ((is_leap_year(year) && date.day >= 60) ? 1 : 0);
    if (date.kind == 'n')
        return new_year + date.day;
    const std::int64_t first = days_from_civil(year, date.month, 1);
    const int first_match = (date.day - weekday_from_days(first) + 7) % 7;
    int day = first_match + 7 * (date.week - 1);
    if (day >= days_in_month(year, date.month))
        day -= 7;  // week 5: the last one
    return first + day;
}

}  // namespace

bool parse_zone_rule(std::string_view text, ZoneRule& out)
{
    Cursor in{text};
    out = ZoneRule{};
    if (!skip_name(in) || !read_offset(in, out.standard.seconds))
        return false;
    if (in.at_end())
        return true;
    if (!skip_name(in))
        return false;
    out.has_dst = true;
    out.daylight = {out.standard.seconds + 3600, true};
    if (in.peek() != ',' && !in.at_end() && !read_offset(in, out.daylight.seconds))
        return false;
    if (in.at_end()) {
        out.start = RuleDate{'M', 3, 2, 0, 7200};
        out.end = RuleDate{'M', 11, 1, 0, 7200};
        return true;
    }
    return in.take(',') && read_date(in, out.start) && in.take(',') && read_date(in, out.end) && in.at_end();
}

LocalOffset rule_offset(const ZoneRule& rule, std::int64_t t)
{
    if (!rule.has_dst)
        return rule.standard;
    // The changes of t's year in UTC, as glibc computes them; when the start comes later in
    // the year than the end (the southern hemisphere), daylight saving time spans new year.
    const std::int64_t year = civil_from_days(floor_div(t, kSecondsPerDay)).year;
    const std::int64_t start = day_of(rule.start, year) * kSecondsPerDay + rule.start.time - rule.standard.seconds;
    const std::int64_t end = day_of(rule.end, year) * kSecondsPerDay + rule.end.time - rule.daylight.seconds;
    const bool dst = start > end ? (t < end || t >= start) : (t >= start && t < end);
    return dst ? rule.daylight : rule.standard;
}
