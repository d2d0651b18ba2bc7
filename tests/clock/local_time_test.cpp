// The daemon's own local time: zone files, TZ rules, the choice of zone, hostile files, and
// glibc's localtime_r and mktime as the oracle.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "clock/local_time.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

const char* const kZoneDir = "/usr/share/zoneinfo";
// Where no file lies, so TZ values are read as rules.
const char* const kNowhere = "/nonexistent/ddnsd-zones";

// "YYYY-MM-DD hh:mm:ss" in UTC, by glibc.
std::time_t utc(const char* text)
{
    std::tm t{};
    EXPECT_EQ(std::sscanf(text, "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                          &t.tm_sec),
              6)
        << text;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return ::timegm(&t);
}

std::string shown(const std::tm& t)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d %s dst%d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, (t.tm_wday >= 0 && t.tm_wday < 7) ? days[t.tm_wday] : "???",
                  t.tm_isdst);
    return buf;
}

std::string local_in(const ZoneSource& source, std::time_t t)
{
    std::tm out{};
    if (!to_local_time(t, out, &source))
        return "failed";
    return shown(out);
}

ZoneSource named(const char* tz) { return {tz, "/nonexistent/localtime", kZoneDir}; }
ZoneSource rule(const char* tz) { return {tz, "/nonexistent/localtime", kNowhere}; }
ZoneSource file(const std::string& path) { return {nullptr, path.c_str(), kNowhere}; }

bool have_zone(const std::string& name) { return fs::is_regular_file(std::string(kZoneDir) + "/" + name); }

// Where time_t has 32 bits (glibc on armhf and mipsel), the instants these tests use do not
// even exist: nothing here runs.
class SixtyFourBitTime : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (sizeof(std::time_t) < 8)
            GTEST_SKIP() << "time_t has " << 8 * sizeof(std::time_t) << " bits here";
    }
};
[[maybe_unused]] ::testing::Environment* const kSixtyFourBitTime =
    ::testing::AddGlobalTestEnvironment(new SixtyFourBitTime);

// --- zone files, hand-written expectations -------------------------------------------------

struct FileCase {
    const char* zone;
    const char* instant;  // UTC
    const char* local;
};

const FileCase kFileCases[] = {
    // Clocks forward and back in Berlin, to the second.
    {"Europe/Berlin", "2026-03-29 00:59:59", "2026-03-29 01:59:59 Sun dst0"},
    {"Europe/Berlin", "2026-03-29 01:00:00", "2026-03-29 03:00:00 Sun dst1"},
    {"Europe/Berlin", "2026-10-25 00:59:59", "2026-10-25 02:59:59 Sun dst1"},
    {"Europe/Berlin", "2026-10-25 01:00:00", "2026-10-25 02:00:00 Sun dst0"},
    {"America/New_York", "2026-03-08 06:59:59", "2026-03-08 01:59:59 Sun dst0"},
    {"America/New_York", "2026-03-08 07:00:00", "2026-03-08 03:00:00 Sun dst1"},
    {"America/New_York", "2026-11-01 05:59:59", "2026-11-01 01:59:59 Sun dst1"},
    {"America/New_York", "2026-11-01 06:00:00", "2026-11-01 01:00:00 Sun dst0"},
    // Half an hour of daylight saving time on top of +10:30.
    {"Australia/Lord_Howe", "2026-10-03 15:29:59", "2026-10-04 01:59:59 Sun dst0"},
    {"Australia/Lord_Howe", "2026-10-03 15:30:00", "2026-10-04 02:30:00 Sun dst1"},
    {"Australia/Lord_Howe", "2026-04-04 14:59:59", "2026-04-05 01:59:59 Sun dst1"},
    {"Australia/Lord_Howe", "2026-04-04 15:00:00", "2026-04-05 01:30:00 Sun dst0"},
    {"Asia/Kolkata", "2026-12-14 16:07:49", "2026-12-14 21:37:49 Mon dst0"},
    {"Etc/UTC", "2026-12-14 16:07:49", "2026-12-14 16:07:49 Mon dst0"},
    // Past the files' last transitions: their footer rules.
    {"Europe/Berlin", "2100-07-01 12:00:00", "2100-07-01 14:00:00 Thu dst1"},
    {"Europe/Berlin", "2100-01-01 00:00:00", "2100-01-01 01:00:00 Fri dst0"},
    {"America/New_York", "2100-07-04 16:00:00", "2100-07-04 12:00:00 Sun dst1"},
    // Before the first transitions: local mean time.
    {"Europe/Berlin", "1850-01-01 00:00:00", "1850-01-01 00:53:28 Tue dst0"},
    {"America/New_York", "1850-01-01 00:00:00", "1849-12-31 19:03:58 Mon dst0"},
};

TEST(LocalTime, ZoneFilesGiveTheirLocalTime)
{
    for (const FileCase& c : kFileCases) {
        if (!have_zone(c.zone))
            GTEST_SKIP() << "no " << c.zone << " in " << kZoneDir;
        EXPECT_EQ(local_in(named(c.zone), utc(c.instant)), c.local) << c.zone << " at " << c.instant;
    }
}

// --- TZ rules, hand-written expectations ---------------------------------------------------

struct RuleCase {
    const char* tz;
    const char* instant;  // UTC
    const char* local;
};

const RuleCase kRuleCases[] = {
    {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-03-29 00:59:59", "2026-03-29 01:59:59 Sun dst0"},
    {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-03-29 01:00:00", "2026-03-29 03:00:00 Sun dst1"},
    {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-10-25 00:59:59", "2026-10-25 02:59:59 Sun dst1"},
    {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-10-25 01:00:00", "2026-10-25 02:00:00 Sun dst0"},
    // Without dates: second Sunday of March to first Sunday of November, at 02:00.
    {"EST5EDT", "2026-03-08 06:59:59", "2026-03-08 01:59:59 Sun dst0"},
    {"EST5EDT", "2026-03-08 07:00:00", "2026-03-08 03:00:00 Sun dst1"},
    {"EST5EDT", "2026-11-01 05:59:59", "2026-11-01 01:59:59 Sun dst1"},
    {"EST5EDT", "2026-11-01 06:00:00", "2026-11-01 01:00:00 Sun dst0"},
    {"EST+5EDT,M3.2.0/2:00:00,M11.1.0/2", "2026-03-08 07:00:00", "2026-03-08 03:00:00 Sun dst1"},
    // A change given 26 hours or minus one hour after the start of its day.
    {"EST5EDT,M3.2.0/26,M11.1.0", "2026-03-09 06:59:59", "2026-03-09 01:59:59 Mon dst0"},
    {"EST5EDT,M3.2.0/26,M11.1.0", "2026-03-09 07:00:00", "2026-03-09 03:00:00 Mon dst1"},
    {"EST5EDT,M3.2.0/-1,M11.1.0", "2026-03-08 03:59:59", "2026-03-07 22:59:59 Sat dst0"},
    {"EST5EDT,M3.2.0/-1,M11.1.0", "2026-03-08 04:00:00", "2026-03-08 00:00:00 Sun dst1"},
    // Julian days without 29 February, and days from 0 counting it, in a leap year.
    {"AAA3BBB,J60/2,J300/2", "2028-03-01 04:59:59", "2028-03-01 01:59:59 Wed dst0"},
    {"AAA3BBB,J60/2,J300/2", "2028-03-01 05:00:00", "2028-03-01 03:00:00 Wed dst1"},
    {"AAA3BBB,59/2,300/2", "2028-02-29 04:59:59", "2028-02-29 01:59:59 Tue dst0"},
    {"AAA3BBB,59/2,300/2", "2028-02-29 05:00:00", "2028-02-29 03:00:00 Tue dst1"},
    // The southern hemisphere: daylight saving time across new year.
    {"NZST-12NZDT,M9.5.0,M4.1.0/3", "2026-01-15 00:00:00", "2026-01-15 13:00:00 Thu dst1"},
    {"NZST-12NZDT,M9.5.0,M4.1.0/3", "2026-07-01 00:00:00", "2026-07-01 12:00:00 Wed dst0"},
    // Angle-bracket names, minutes, and an explicit daylight saving offset.
    {"<+03>-3", "2026-12-14 16:07:49", "2026-12-14 19:07:49 Mon dst0"},
    {"<-0330>3:30", "2026-12-14 16:07:49", "2026-12-14 12:37:49 Mon dst0"},
    {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "2026-07-01 00:00:00", "2026-07-01 10:30:00 Wed dst0"},
    {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "2026-01-15 00:00:00", "2026-01-15 11:00:00 Thu dst1"},
    {"UTC0", "2026-12-14 16:07:49", "2026-12-14 16:07:49 Mon dst0"},
    // No rule: UTC.
    {"", "2026-12-14 16:07:49", "2026-12-14 16:07:49 Mon dst0"},
    {"EST", "2026-12-14 16:07:49", "2026-12-14 16:07:49 Mon dst0"},
    {"ES5", "2026-12-14 16:07:49", "2026-12-14 16:07:49 Mon dst0"},
    {"<AB>5", "2026-12-14 16:07:49", "2026-12-14 16:07:49 Mon dst0"},
    // A month out of range, where glibc reads outside its tables.
    {"EST5EDT,M13.1.0,M11.1.0", "2026-07-01 00:00:00", "2026-07-01 00:00:00 Wed dst0"},
    // Read as glibc reads them: text after the rule is ignored, hours past 24 are 24, a part
    // that cannot be read leaves glibc's defaults (the United States' end of daylight saving
    // time, a change at 00:00, a daylight offset of 0 from new year's day on).
    {"CET-1CEST,M3.5.0,M10.5.0/3 ", "2026-10-25 00:59:59", "2026-10-25 02:59:59 Sun dst1"},
    {"CET-1CEST,M3.5.0,M10.5.0/3 ", "2026-10-25 01:00:00", "2026-10-25 02:00:00 Sun dst0"},
    {"CET-1CEST,M3.5.0,M10.5.0/3;comment", "2026-07-01 00:00:00", "2026-07-01 02:00:00 Wed dst1"},
    {"EST25", "2026-12-14 16:07:49", "2026-12-13 16:07:49 Sun dst0"},
    {"EST5X", "2026-12-14 16:07:49", "2026-12-14 16:07:49 Mon dst1"},
    {"EST5X", "2026-01-01 04:59:59", "2025-12-31 23:59:59 Wed dst0"},
    {"EST5EDT,M3.2.0", "2026-07-01 00:00:00", "2026-06-30 20:00:00 Tue dst1"},
    {"EST5EDT,M3.2.0", "2026-11-01 05:59:59", "2026-11-01 01:59:59 Sun dst1"},
    {"EST5EDT,M3.2.0,M11.1.0/", "2026-11-01 03:59:59", "2026-10-31 23:59:59 Sat dst1"},
    {"EST5EDT,M3.2.0,M11.1.0/", "2026-11-01 04:00:00", "2026-10-31 23:00:00 Sat dst0"},
};

TEST(LocalTime, TzRulesGiveTheirLocalTime)
{
    for (const RuleCase& c : kRuleCases)
        EXPECT_EQ(local_in(rule(c.tz), utc(c.instant)), c.local) << "TZ=" << c.tz << " at " << c.instant;
}

// --- which zone ---------------------------------------------------------------------------

TEST(LocalTime, ChoosesTheZoneAsTheCLibrariesDo)
{
    if (!have_zone("Europe/Berlin") || !have_zone("Asia/Kolkata"))
        GTEST_SKIP() << "no Europe/Berlin or Asia/Kolkata in " << kZoneDir;
    const std::string berlin = std::string(kZoneDir) + "/Europe/Berlin";
    const std::string kolkata = std::string(kZoneDir) + "/Asia/Kolkata";
    const std::string colon_kolkata = ":" + kolkata;
    struct Case {
        const char* tz;
        const char* local;
    };
    const Case cases[] = {
        {nullptr, "2026-07-01 14:00:00 Wed dst1"},  // the default file
        {":", "2026-07-01 14:00:00 Wed dst1"},
        {"", "2026-07-01 12:00:00 Wed dst0"},  // set but empty: UTC
        {"Asia/Kolkata", "2026-07-01 17:30:00 Wed dst0"},
        {":Asia/Kolkata", "2026-07-01 17:30:00 Wed dst0"},
        {kolkata.c_str(), "2026-07-01 17:30:00 Wed dst0"},
        {colon_kolkata.c_str(), "2026-07-01 17:30:00 Wed dst0"},
        // A name may not climb out of the zone directory, though this one would find a file.
        {"../zoneinfo/Asia/Kolkata", "2026-07-01 12:00:00 Wed dst0"},
        {"Asia/../Asia/Kolkata", "2026-07-01 12:00:00 Wed dst0"},
        {"No/Such_Zone", "2026-07-01 12:00:00 Wed dst0"},
        {"Asia", "2026-07-01 12:00:00 Wed dst0"},  // a directory
        // No such file: read as a rule.
        {"IST-5:30", "2026-07-01 17:30:00 Wed dst0"},
    };
    for (const Case& c : cases) {
        const std::string tz = c.tz ? c.tz : "(unset)";
        EXPECT_EQ(local_in({c.tz, berlin.c_str(), kZoneDir}, utc("2026-07-01 12:00:00")), c.local) << "TZ=" << tz;
    }
}

TEST(LocalTime, ReadsTheZoneAfreshOnEveryCall)
{
    if (!have_zone("Europe/Berlin") || !have_zone("Asia/Kolkata"))
        GTEST_SKIP() << "no Europe/Berlin or Asia/Kolkata in " << kZoneDir;
    scratch::Dir dir;
    const std::string link = dir.path() + "/localtime";
    fs::create_symlink(std::string(kZoneDir) + "/Europe/Berlin", link);
    const std::time_t noon = utc("2026-07-01 12:00:00");
    EXPECT_EQ(local_in(file(link), noon), "2026-07-01 14:00:00 Wed dst1");
    fs::remove(link);
    fs::create_symlink(std::string(kZoneDir) + "/Asia/Kolkata", link);
    EXPECT_EQ(local_in(file(link), noon), "2026-07-01 17:30:00 Wed dst0");
    fs::remove(link);
    EXPECT_EQ(local_in(file(link), noon), "2026-07-01 12:00:00 Wed dst0");
}

// --- local time back to instants -----------------------------------------------------------

struct BackCase {
    const char* tz;
    int year, month, day, hour, minute, second;
    const char* instant;  // UTC
    const char* last = nullptr;  // the second occurrence, when there is one
};

const BackCase kBackCases[] = {
    {"Europe/Berlin", 2026, 12, 14, 16, 7, 49, "2026-12-14 15:07:49"},
    {"Europe/Berlin", 2026, 7, 1, 14, 0, 0, "2026-07-01 12:00:00"},
    // Skipped when the clocks go forward: read with the offset that lands in daylight saving
    // time. That is the offset before the change, so after it; in Dublin, whose winter is
    // the daylight saving time, the offset after, so before it.
    {"Europe/Berlin", 2026, 3, 29, 2, 30, 0, "2026-03-29 01:30:00"},
    {"America/New_York", 2026, 3, 8, 2, 30, 0, "2026-03-08 07:30:00"},
    {"Europe/Dublin", 2026, 3, 29, 1, 30, 0, "2026-03-29 00:30:00"},
    {"Australia/Lord_Howe", 2026, 10, 4, 2, 10, 0, "2026-10-03 15:40:00"},
    // Both sides daylight saving time: the offset at the wall clock read as UTC, here the
    // later one. Samoa skipped 30 December 2011.
    {"Pacific/Apia", 2011, 12, 30, 12, 0, 0, "2011-12-29 22:00:00"},
    // Twice when they go back: both times.
    {"Europe/Berlin", 2026, 10, 25, 2, 30, 0, "2026-10-25 00:30:00", "2026-10-25 01:30:00"},
    {"America/New_York", 2026, 11, 1, 1, 30, 0, "2026-11-01 05:30:00", "2026-11-01 06:30:00"},
    {"Europe/Dublin", 2026, 10, 25, 1, 30, 0, "2026-10-25 00:30:00", "2026-10-25 01:30:00"},
    {"Australia/Lord_Howe", 2026, 4, 5, 1, 45, 0, "2026-04-04 14:45:00", "2026-04-04 15:15:00"},
    // Fields out of range carry over as mktime's do.
    {"Europe/Berlin", 2026, 13, 1, 0, 0, 0, "2026-12-31 23:00:00"},
    {"Europe/Berlin", 2026, 7, 0, 24, 0, 60, "2026-06-30 22:01:00"},
    {"Asia/Kolkata", 1850, 1, 1, 5, 53, 28, "1850-01-01 00:00:00"},
    {"Europe/Berlin", 2100, 7, 1, 14, 0, 0, "2100-07-01 12:00:00"},
    {"Etc/UTC", 1969, 12, 31, 23, 59, 58, "1969-12-31 23:59:58"},
};

TEST(LocalTime, LocalTimesGoBackToTheirInstants)
{
    for (const BackCase& c : kBackCases) {
        if (!have_zone(c.tz))
            GTEST_SKIP() << "no " << c.tz << " in " << kZoneDir;
        std::tm local{};
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        local.tm_isdst = -1;
        const ZoneSource source = named(c.tz);
        LocalInstants out{};
        ASSERT_TRUE(from_local_time(local, out, &source)) << c.tz;
        EXPECT_EQ(out.first, utc(c.instant)) << c.tz << " " << c.year << "-" << c.month << "-" << c.day << " "
                                             << c.hour << ":" << c.minute;
        EXPECT_EQ(out.last, utc(c.last ? c.last : c.instant))
            << c.tz << " " << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
    }
}

// --- glibc as the oracle ------------------------------------------------------------------

// Sets TZ for glibc for one scope; TZDIR keeps glibc's own rule files out of the rule tests.
class GlibcZone {
public:
    GlibcZone(const char* tz, const char* tzdir)
    {
        ::setenv("TZ", tz, 1);
        ::setenv("TZDIR", tzdir, 1);
        ::tzset();
    }
    ~GlibcZone()
    {
        ::unsetenv("TZ");
        ::unsetenv("TZDIR");
        ::tzset();
    }
    GlibcZone(const GlibcZone&) = delete;
    GlibcZone& operator=(const GlibcZone&) = delete;
};

std::tm glibc_local(std::time_t t)
{
    std::tm out{};
    EXPECT_NE(::localtime_r(&t, &out), nullptr);
    return out;
}

bool same_wall(const std::tm& a, const std::tm& b)
{
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// The first and the last instant glibc shows with t's wall clock: t itself, or another one an
// offset change away when the clocks went back (the offsets are looked at hourly, within the
// 26 hours an offset may be).
LocalInstants instants_with_wall_of(std::time_t t)
{
    const std::tm wall = glibc_local(t);
    LocalInstants found{t, t};
    for (std::time_t probe = t - 26 * 3600; probe <= t + 26 * 3600; probe += 3600) {
        const std::time_t other = t + (wall.tm_gmtoff - glibc_local(probe).tm_gmtoff);
        if (!same_wall(glibc_local(other), wall))
            continue;
        found.first = std::min(found.first, other);
        found.last = std::max(found.last, other);
    }
    return found;
}

// glibc's mktime as in a process's first call. Its first guess is the offset its last call
// found, so a call in UTC first makes that 0; tz is then set again.
std::time_t glibc_first_mktime(std::tm local, const char* tz)
{
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    std::tm in_utc{};
    in_utc.tm_year = 100;
    in_utc.tm_mday = 1;
    EXPECT_NE(::mktime(&in_utc), static_cast<std::time_t>(-1));
    ::setenv("TZ", tz, 1);
    ::tzset();
    local.tm_isdst = -1;
    return ::mktime(&local);
}

// Compares one instant, and its wall clock back unless told not to; false after the first
// difference.
bool agrees_with_glibc(const ZoneSource& source, std::time_t t, bool back_too = true)
{
    const std::tm expected = glibc_local(t);
    std::tm got{};
    EXPECT_TRUE(to_local_time(t, got, &source));
    EXPECT_EQ(shown(got), shown(expected)) << "TZ=" << source.tz << " at " << t;
    EXPECT_EQ(got.tm_yday, expected.tm_yday) << "TZ=" << source.tz << " at " << t;
    if (!back_too)
        return !testing::Test::HasFailure();
    LocalInstants back{};
    EXPECT_TRUE(from_local_time(expected, back, &source));
    const LocalInstants glibc = instants_with_wall_of(t);
    EXPECT_EQ(back.first, glibc.first) << "TZ=" << source.tz << " back from " << shown(expected);
    EXPECT_EQ(back.last, glibc.last) << "TZ=" << source.tz << " back from " << shown(expected);
    return !testing::Test::HasFailure();
}

// The wall clocks a change skipped (from its first second, by the offsets before and after
// it), read back as glibc's mktime reads them in a process's first call.
bool skipped_agree_with_glibc(const ZoneSource& source, std::time_t change)
{
    const long before = glibc_local(change - 1).tm_gmtoff;
    const long after = glibc_local(change).tm_gmtoff;
    for (long into = 0; before + into < after; into += (after - before) / 3 + 1) {
        const std::time_t wall = change + before + into;
        std::tm local{};
        EXPECT_NE(::gmtime_r(&wall, &local), nullptr);
        const std::time_t expected = glibc_first_mktime(local, source.tz);
        LocalInstants got{};
        EXPECT_TRUE(from_local_time(local, got, &source));
        EXPECT_EQ(got.first, expected) << "TZ=" << source.tz << " skipped " << shown(local);
        EXPECT_EQ(got.last, expected) << "TZ=" << source.tz << " skipped " << shown(local);
    }
    return !testing::Test::HasFailure();
}

// Every step from 1970 to 2040, with each change of offset found on the way checked on
// both sides of its second, and the wall clocks it skipped, and some far instants. It starts on 3 January, so that no local
// time of the first steps lies in 1969, where glibc's rules go wrong.
void compare_with_glibc(const ZoneSource& source, std::time_t step, bool before_1970)
{
    const std::time_t from = utc("1970-01-03 00:00:00");
    const std::time_t to = utc("2040-01-01 00:00:00");
    long previous = glibc_local(from).tm_gmtoff;
    int n = 0;
    for (std::time_t t = from; t < to; t += step) {
        // Back from every fifth only: it takes several lookups. Near changes, from all.
        ASSERT_TRUE(agrees_with_glibc(source, t, n++ % 5 == 0));
        const long offset = glibc_local(t).tm_gmtoff;
        if (offset == previous)
            continue;
        previous = offset;
        std::time_t low = t - step;  // glibc's offset changes somewhere in (low, t]
        std::time_t high = t;
        for (int i = 0; i < 64 && high - low > 1; ++i) {
            const std::time_t middle = low + (high - low) / 2;
            (glibc_local(middle).tm_gmtoff == offset ? high : low) = middle;
        }
        ASSERT_TRUE(agrees_with_glibc(source, high - 1));
        ASSERT_TRUE(agrees_with_glibc(source, high));
        ASSERT_TRUE(skipped_agree_with_glibc(source, high));
    }
    if (before_1970) {
        for (const char* far : {"1600-03-01 12:00:00", "1899-12-31 23:59:59", "1901-12-13 20:45:52"})
            ASSERT_TRUE(agrees_with_glibc(source, utc(far))) << far;
    }
    for (const char* far : {"2038-01-19 03:14:08", "2100-03-28 12:00:00", "2100-10-31 12:00:00", "2399-12-31 23:59:59"})
        ASSERT_TRUE(agrees_with_glibc(source, utc(far))) << far;
}

// Some 7 h, and some 97 h: each lookup opens the file and reads it in small pieces, so the
// finer step is kept for the first zone. Every change of offset is checked either way.
constexpr std::time_t kFineStep = 7 * 3600 + 13 * 60 + 7;
constexpr std::time_t kCoarseStep = 97 * 3600 + 13 * 60 + 7;
constexpr int kFineZones = 1;

const char* const kOracleZones[] = {
    "Europe/Berlin",   "America/New_York",    "Australia/Lord_Howe", "Asia/Kolkata",      "Etc/UTC",
    "Europe/Dublin",   "Africa/Casablanca",   "America/Sao_Paulo",   "Pacific/Chatham",   "America/St_Johns",
    "Asia/Tehran",     "Pacific/Kiritimati",  "Pacific/Apia",        "America/Santiago",  "Antarctica/Troll",
    "Europe/Moscow",   "Asia/Gaza",           "Australia/Adelaide",  "Europe/London",     "Etc/GMT-14",
};

TEST(LocalTimeOracle, ZoneFilesAgreeWithGlibc)
{
    int n = 0;
    for (const char* zone : kOracleZones) {
        SCOPED_TRACE(zone);
        if (!have_zone(zone)) {
            std::printf("skipped: no %s in %s\n", zone, kZoneDir);
            continue;
        }
        const GlibcZone glibc{zone, kZoneDir};
        compare_with_glibc(named(zone), n++ < kFineZones ? kFineStep : kCoarseStep, true);
        if (HasFatalFailure())
            return;
    }
}

const char* const kOracleRules[] = {
    "CET-1CEST,M3.5.0,M10.5.0/3",
    "EST5EDT",
    "EST5EDT,M3.2.0/26,M11.1.0/-1",
    "AAA3BBB,J60/2,J300/2",
    "AAA3BBB,59/2,300/2",
    "NZST-12NZDT,M9.5.0,M4.1.0/3",
    "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
    "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",
    "<+0545>-5:45",
    "WART4WARST,J1/0,J365/25",
    // Past what POSIX allows, as glibc reads it: text after the rule, a change without its
    // time, hours past 24, a daylight saving time without its end or its rule.
    "CET-1CEST,M3.5.0,M10.5.0/3 trailing text",
    "EST5EDT,M3.2.0/2,M11.1.0/2,J100",
    "EST5EDT,M3.2.0,M11.1.0/",
    "EST5EDT,M3.2.0,M11.1.0x",
    "EST5EDT4:30,M3.2.0",
    "EST25",
    "EST5X",
    "EST5 EDT",
};

TEST(LocalTimeOracle, TzRulesAgreeWithGlibc)
{
    for (const char* tz : kOracleRules) {
        SCOPED_TRACE(tz);
        // glibc puts every change of a year before 1970 at its first second: only from 1970.
        const GlibcZone glibc{tz, kNowhere};
        compare_with_glibc(rule(tz), kFineStep, false);
        if (HasFatalFailure())
            return;
    }
}

// Skipped local times, read back as glibc's mktime reads them in a process's first call:
// where the clocks go forward into daylight saving time, where they leave it going forward
// (Dublin's winter time), half an hour forward, and a whole day skipped.
TEST(LocalTimeOracle, SkippedTimesReadAsInGlibc)
{
    struct Case {
        const char* tz;
        const char* wall;
    };
    const Case cases[] = {
        {"Europe/Berlin", "2026-03-29 02:00:00"},       {"Europe/Berlin", "2026-03-29 02:59:59"},
        {"America/New_York", "2026-03-08 02:15:00"},    {"Australia/Lord_Howe", "2026-10-04 02:10:00"},
        {"America/Sao_Paulo", "2018-11-04 00:30:00"},   {"Europe/Dublin", "2026-03-29 01:00:00"},
        {"Europe/Dublin", "2026-03-29 01:30:00"},       {"Pacific/Apia", "2011-12-30 00:00:00"},
        {"Pacific/Apia", "2011-12-30 12:00:00"},        {"Pacific/Apia", "2011-12-30 23:59:59"},
        {"Pacific/Kiritimati", "1994-12-31 12:00:00"},
    };
    for (const Case& c : cases) {
        if (!have_zone(c.tz))
            continue;
        const GlibcZone glibc{c.tz, kZoneDir};
        const std::time_t wall = utc(c.wall);
        std::tm local{};
        ASSERT_NE(::gmtime_r(&wall, &local), nullptr);
        const std::time_t expected = glibc_first_mktime(local, c.tz);
        const ZoneSource source = named(c.tz);
        LocalInstants got{};
        ASSERT_TRUE(from_local_time(local, got, &source));
        EXPECT_EQ(got.first, expected) << c.tz << " " << c.wall;
        EXPECT_EQ(got.last, expected) << c.tz << " " << c.wall;
    }
}

// --- hostile files ------------------------------------------------------------------------

void put32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(v >> shift & 0xff));
}

void put64(std::string& out, std::uint64_t v)
{
    put32(out, static_cast<std::uint32_t>(v >> 32));
    put32(out, static_cast<std::uint32_t>(v));
}

struct Type {
    std::int32_t offset;
    bool dst;
};

// A version 2 zone file: a minimal 32-bit block, then the 64-bit data and the footer.
struct Tzif {
    char version = '2';
    std::vector<std::int64_t> times;
    std::vector<unsigned char> indices;
    std::vector<Type> types{{3600, false}};
    std::string footer = "\n\n";
    std::uint32_t time_count = UINT32_MAX;  // the counts in the second header, when not the true ones
    std::uint32_t type_count = UINT32_MAX;

    std::string header(std::uint32_t timecnt, std::uint32_t typecnt, std::uint32_t charcnt) const
    {
        std::string out = "TZif";
        out.push_back(version);
        out.append(15, '\0');
        for (const std::uint32_t count : {0u, 0u, 0u, timecnt, typecnt, charcnt})
            put32(out, count);
        return out;
    }

    std::string bytes() const
    {
        // The 32-bit block: no transitions, one type (UTC), one name.
        std::string out = header(0, 1, 4);
        put32(out, 0);
        out += std::string("\0\0ABC\0", 6);
        const std::uint32_t timecnt = time_count != UINT32_MAX ? time_count : static_cast<std::uint32_t>(times.size());
        const std::uint32_t typecnt = type_count != UINT32_MAX ? type_count : static_cast<std::uint32_t>(types.size());
        out += header(timecnt, typecnt, 4);
        for (const std::int64_t t : times)
            put64(out, static_cast<std::uint64_t>(t));
        for (const unsigned char i : indices)
            out.push_back(static_cast<char>(i));
        for (const Type& type : types) {
            put32(out, static_cast<std::uint32_t>(type.offset));
            out.push_back(type.dst ? '\1' : '\0');
            out.push_back('\0');
        }
        out += std::string("ABC\0", 4);
        return out + footer;
    }
};

// One transition at 2000-01-01 from +1 h to +2 h (daylight saving time).
Tzif two_types()
{
    Tzif z;
    z.times = {946684800};
    z.indices = {1};
    z.types = {{3600, false}, {7200, true}};
    return z;
}

struct HostileCase {
    const char* what;
    std::string content;
    const char* local_2026;  // the local time of 2026-07-01 12:00:00 UTC
    const char* local_1990;  // and of 1990-07-01 12:00:00 UTC
};

std::vector<HostileCase> hostile_cases()
{
    Tzif footer_rule = two_types();
    footer_rule.footer = "\n<+03>-3\n";
    Tzif bad_footer = two_types();
    bad_footer.footer = "\nnot a rule\n";
    Tzif open_footer = two_types();
    open_footer.footer = "\n<+03>-3";
    Tzif long_footer = two_types();
    long_footer.footer = "\n<+03>-3" + std::string(300, ' ') + "\n";
    Tzif no_transitions;
    no_transitions.footer = "\n<+04>-4\n";
    Tzif v1 = two_types();
    v1.version = '\0';
    Tzif many_times = two_types();
    many_times.time_count = 0xfffffff0;
    Tzif many_types = two_types();
    many_types.type_count = 257;
    Tzif more_types = two_types();
    more_types.type_count = 200;  // beyond the file's size
    Tzif bad_index = two_types();
    bad_index.indices = {7};
    Tzif huge_offset = two_types();
    huge_offset.types[1].offset = 200000;
    Tzif dst_first = two_types();
    dst_first.types = {{7200, true}, {3600, false}};
    dst_first.indices = {0};
    const std::string good = footer_rule.bytes();
    return {
        {"a valid file, rule in the footer", good, "2026-07-01 15:00:00 Wed dst0", "1990-07-01 13:00:00 Sun dst0"},
        {"footer not a rule: the last type", bad_footer.bytes(), "2026-07-01 14:00:00 Wed dst1",
         "1990-07-01 13:00:00 Sun dst0"},
        {"footer without its newline", open_footer.bytes(), "2026-07-01 14:00:00 Wed dst1",
         "1990-07-01 13:00:00 Sun dst0"},
        {"footer too long", long_footer.bytes(), "2026-07-01 14:00:00 Wed dst1", "1990-07-01 13:00:00 Sun dst0"},
        {"no transitions: the footer", no_transitions.bytes(), "2026-07-01 16:00:00 Wed dst0",
         "1990-07-01 16:00:00 Sun dst0"},
        {"before the first transition: the first standard type", dst_first.bytes(), "2026-07-01 14:00:00 Wed dst1",
         "1990-07-01 13:00:00 Sun dst0"},
        {"empty", "", "2026-07-01 12:00:00 Wed dst0", "1990-07-01 12:00:00 Sun dst0"},
        {"header cut short", good.substr(0, 30), "2026-07-01 12:00:00 Wed dst0", "1990-07-01 12:00:00 Sun dst0"},
        {"second header cut short", good.substr(0, 70), "2026-07-01 12:00:00 Wed dst0",
         "1990-07-01 12:00:00 Sun dst0"},
        {"data cut short", good.substr(0, good.size() - 12), "2026-07-01 12:00:00 Wed dst0",
         "1990-07-01 12:00:00 Sun dst0"},
        {"not TZif", "TZof" + good.substr(4), "2026-07-01 12:00:00 Wed dst0", "1990-07-01 12:00:00 Sun dst0"},
        {"version 1 only", v1.bytes(), "2026-07-01 12:00:00 Wed dst0", "1990-07-01 12:00:00 Sun dst0"},
        {"transition count beyond the size", many_times.bytes(), "2026-07-01 12:00:00 Wed dst0",
         "1990-07-01 12:00:00 Sun dst0"},
        {"more than 256 types", many_types.bytes(), "2026-07-01 12:00:00 Wed dst0", "1990-07-01 12:00:00 Sun dst0"},
        {"type count beyond the size", more_types.bytes(), "2026-07-01 12:00:00 Wed dst0",
         "1990-07-01 12:00:00 Sun dst0"},
        {"type index out of range", bad_index.bytes(), "2026-07-01 12:00:00 Wed dst0", "1990-07-01 13:00:00 Sun dst0"},
        {"offset out of range", huge_offset.bytes(), "2026-07-01 12:00:00 Wed dst0", "1990-07-01 13:00:00 Sun dst0"},
    };
}

TEST(LocalTime, HostileZoneFilesGiveUtcOrTheirBestEffort)
{
    scratch::Dir dir;
    int n = 0;
    for (const HostileCase& c : hostile_cases()) {
        const std::string path = dir.write("zone" + std::to_string(n++), c.content);
        EXPECT_EQ(local_in(file(path), utc("2026-07-01 12:00:00")), c.local_2026) << c.what;
        EXPECT_EQ(local_in(file(path), utc("1990-07-01 12:00:00")), c.local_1990) << c.what;
    }
}

TEST(LocalTime, ZonesThatAreNoRegularFileGiveUtc)
{
    scratch::Dir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sub = dir.path() + "/sub";
    fs::create_directory(sub);
    for (const std::string& path : {fifo, sub, std::string("/dev/null"), dir.path() + "/missing"})
        EXPECT_EQ(local_in(file(path), utc("2026-07-01 12:00:00")), "2026-07-01 12:00:00 Wed dst0") << path;
}

// A file of 64 MiB, mostly a hole, whose counts fit it: looked up by a few reads, not loaded.
TEST(LocalTime, HugeZoneFileIsSearchedInPlace)
{
    scratch::Dir dir;
    const std::uint32_t times = 6u << 20;
    Tzif z;
    z.time_count = times;
    std::string head = z.bytes();
    head.resize(head.size() - 2 - 4 - 6);  // up to the end of the second header
    const std::string path = dir.write("huge", head);
    const std::int64_t data = static_cast<std::int64_t>(head.size());
    std::string tail;
    put32(tail, 3600);
    tail += std::string("\0\0ABC\0", 6);
    tail += "\n<+05>-5\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // All transitions at the epoch, all to type 0 (+1 h); the footer gives +5 h after them.
    const off_t at = static_cast<off_t>(data + std::int64_t{times} * 9);
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), at), static_cast<ssize_t>(tail.size()));
    ::close(fd);
    EXPECT_EQ(local_in(file(path), utc("2026-07-01 12:00:00")), "2026-07-01 17:00:00 Wed dst0");
    EXPECT_EQ(local_in(file(path), utc("1969-07-01 12:00:00")), "1969-07-01 13:00:00 Tue dst0");
}

}  // namespace
