// The time-stamp record that opens every update cycle.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <array>
#include <ctime>
#include <optional>
#include <string>

#include "log/activity_log.h"
#include "service/update_loop.h"
#include "tests/support/scratch.h"

namespace {


std::tm make_tm(int year, int mon, int mday, int wday, int hour, int min, int sec)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon;
    t.tm_mday = mday;
    t.tm_wday = wday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return t;
}

TEST(TimeStamp, AsctimeLayout)
{
    struct Case {
        std::tm t;
        const char* expected;
    };
    const Case cases[] = {
        {make_tm(2025, 0, 5, 0, 9, 7, 3), "Sun Jan  5 09:07:03 2025\n"},
        {make_tm(2024, 10, 30, 6, 23, 59, 59), "Sat Nov 30 23:59:59 2024\n"},
        {make_tm(1970, 0, 1, 4, 0, 0, 0), "Thu Jan  1 00:00:00 1970\n"},
        {make_tm(1969, 11, 31, 3, 12, 30, 45), "Wed Dec 31 12:30:45 1969\n"},
        {make_tm(2000, 1, 29, 2, 1, 2, 3), "Tue Feb 29 01:02:03 2000\n"},
        {make_tm(2038, 0, 19, 2, 3, 14, 7), "Tue Jan 19 03:14:07 2038\n"},
        {make_tm(1899, 11, 31, 0, 10, 0, 0), "Sun Dec 31 10:00:00 1899\n"},
        // A leap second and a five-digit year are laid out like any other value.
        {make_tm(10000, 5, 10, 5, 23, 59, 60), "Fri Jun 10 23:59:60 10000\n"},
        // Names outside the tables are never looked up.
        {make_tm(2025, 12, 5, 7, 9, 7, 3), "??? ???  5 09:07:03 2025\n"},
        {make_tm(2025, -1, 5, -1, 9, 7, 3), "??? ???  5 09:07:03 2025\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::array<char, 64> out{};
        EXPECT_EQ(format_time_stamp(c.t, out), c.expected);
    }
}

TEST(TimeStamp, TextThatDoesNotFitGivesNothing)
{
    const std::tm t = make_tm(2025, 0, 5, 0, 9, 7, 3);
    // 25 characters and the terminating zero.
    std::array<char, 26> fits{};
    EXPECT_EQ(format_time_stamp(t, fits), "Sun Jan  5 09:07:03 2025\n");
    std::array<char, 25> one_short{};
    EXPECT_EQ(format_time_stamp(t, one_short), "");
}

// Runs with TZ set to a zone of its own and puts the old value back.
class LocalZone {
public:
    explicit LocalZone(const char* tz)
    {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~LocalZone()
    {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    std::optional<std::string> old_;
};

// The record's text for a moment, built by the C library from universal time plus an offset.
std::string expected_record(std::time_t t, long offset_seconds)
{
    const std::time_t shifted = t + offset_seconds;
    std::tm utc{};
    ::gmtime_r(&shifted, &utc);
    std::array<char, 64> text{};
    const std::size_t n = std::strftime(text.data(), text.size(), "%a %b %e %H:%M:%S %Y\n", &utc);
    return "Run DDNS Update:  " + std::string(text.data(), n);
}

TEST(TimeStamp, RecordHoldsTheLocalTime)
{
    const scratch::Log log;

    // Five and a half hours east of universal time, so local time cannot pass for it.
    constexpr long kOffset = 5 * 3600 + 30 * 60;
    std::time_t before = 0;
    std::time_t after = 0;
    {
        LocalZone zone("XST-5:30");
        before = scratch::wall_now();
        write_time_stamp();
        after = scratch::wall_now();
    }
    const std::string content = log.text();
    bool matched = false;
    for (std::time_t t = before; t <= after; ++t)
        matched = matched || content == expected_record(t, kOffset);
    EXPECT_TRUE(matched) << "log holds: " << content << "expected about: "
                         << expected_record(before, kOffset);
}

}  // namespace
