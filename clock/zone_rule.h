// POSIX TZ rules ("CET-1CEST,M3.5.0,M10.5.0/3"): a standard offset and, optionally, a
// daylight saving offset in force between two dates of every year. TZ may hold one, and a
// zone file's footer holds one for the times after its last transition.
#pragma once
#include <cstdint>
#include <string_view>

// The offset of local time east of UTC, in seconds, and whether it is daylight saving time.
struct LocalOffset {
    std::int32_t seconds;
    bool dst;
};

// One end of the daylight saving period: a day of the year and the local time of day of the
// change (which may lie outside 0..24 h: "/-1" or "/25" move it into the day before or after).
// Plain aggregates without initializers: a zone that is no rule never pays for setting one up.
struct RuleDate {
    char kind;   // 'J': day 1..365 without 29 February; 'n': day 0..365; 'M': month.week.weekday
    int month;   // 'M' only
    int week;    // 'M' only: 1..4, 5 = the last such weekday of the month
    int day;     // 'J'/'n': the day; 'M': the weekday, 0 = Sunday
    std::int32_t time;
};

// Without a daylight saving time both ends are the same instant, so it is never in force.
struct ZoneRule {
    LocalOffset standard;
    LocalOffset daylight;
    RuleDate start;  // in standard time
    RuleDate end;    // in daylight saving time
};

// Reads a TZ rule as glibc does; false (out unspecified) when it has no standard time (a name
// and an offset), which glibc reads as UTC. Past that glibc is lenient, and so is this: text
// after what it reads is ignored, and a part it cannot read leaves what was read before and
// the defaults for the rest (a change on day 0 at 00:00, a daylight offset of 0). Names are
// checked and skipped: the daemon's time stamps show none. A daylight saving time without
// dates follows the United States' rules (second Sunday of March to first Sunday of
// November, at 02:00), as glibc does without a "posixrules" file. A month out of range,
// where glibc reads past its own tables, is no rule.
[[nodiscard]] bool parse_zone_rule(std::string_view text, ZoneRule& out);

// The offset the rule gives at instant t (seconds since the epoch, UTC).
[[nodiscard]] LocalOffset rule_offset(const ZoneRule& rule, std::int64_t t);
