// The --status report read back from small activity logs: what it prints and its result.
#include <gtest/gtest.h>

#include <stdio.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "log/status.h"
#include "tests/support/scratch.h"

namespace {

const std::string P = "Run DDNS Update:  ";

// The records of one cycle that began at the stamp given.
std::string success(const std::string& stamp, const std::string& code = "0")
{
    return P + stamp + "\n" + P + "Set Server IP OK!\n" + P + "Connect DDNS Server OK.\n" + P +
           "Send Data OK.\n" + P + "Receive Data OK.\n" + P + "Result Value : " + code +
           (code == "0" ? "" : " Error!") + "\n" + P + "Update IP =  203.0.113.10; UP Success!\n";
}

std::string refused(const std::string& stamp)
{
    return P + stamp + "\n" + P + "Set Server IP OK!\n" + P +
           "Do'nt connect DDNS Server ,Please check Network Set!\n";
}

// The stamps are read as local time: the test fixes the zone.
class Status : public testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        saved_ = tz ? tz : "";
        had_tz_ = tz != nullptr;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    void TearDown() override
    {
        if (had_tz_)
            ::setenv("TZ", saved_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    // report_status on a log with content (or no log with nullptr), at now.
    int run(const char* content, std::time_t now, std::string& printed)
    {
        const std::string path = dir_.path() + "/ddns.log";
        std::remove(path.c_str());
        if (content != nullptr)
            dir_.write("ddns.log", content);
        std::FILE* out = std::tmpfile();
        EXPECT_NE(out, nullptr);
        const int result = report_status(path.c_str(), now, ::fileno(out));
        printed.assign(4096, '\0');
        std::rewind(out);
        printed.resize(std::fread(printed.data(), 1, printed.size(), out));
        std::fclose(out);
        return result;
    }

    scratch::Dir dir_{"ddnsd-status"};

private:
    std::string saved_;
    bool had_tz_ = false;
};

// Mon Dec 14 13:46:10 2026 UTC
constexpr std::time_t kBegan = 1797255970;
const std::string kStamp = "Mon Dec 14 13:46:10 2026";
const std::string kEarlier = "Mon Dec 14 13:45:20 2026";  // 50 s before

TEST_F(Status, ReportsTheLastFinishedCycle)
{
    struct Case {
        const char* what;
        std::string log;
        std::time_t now;
        int result;
        std::string printed;
    };
    const Case cases[] = {
        {"fresh success", success(kStamp), kBegan + 35, 0,
         "last cycle: " + kStamp + ", 35 s ago\naddress: 203.0.113.10\noutcome: updated\n"},
        {"success at exactly 120 s", success(kStamp), kBegan + 120, 0,
         "last cycle: " + kStamp + ", 120 s ago\naddress: 203.0.113.10\noutcome: updated\n"},
        {"stale success", success(kStamp), kBegan + 121, 1,
         "last cycle: " + kStamp + ", 121 s ago\naddress: 203.0.113.10\noutcome: updated\n"
         "ddnsd: the last update cycle began more than 120 s ago\n"},
        {"failure after a success", success(kEarlier) + refused(kStamp), kBegan + 5, 1,
         "last cycle: " + kStamp + ", 5 s ago\n"
         "outcome: failed: Do'nt connect DDNS Server ,Please check Network Set!\n"
         "ddnsd: the last update cycle failed\n"},
        {"non-zero result with an address", success(kStamp, "5"), kBegan + 5, 1,
         "last cycle: " + kStamp + ", 5 s ago\naddress: 203.0.113.10\n"
         "outcome: failed: Result Value : 5 Error!\nddnsd: the last update cycle failed\n"},
        {"a cycle under way counts the one before", success(kEarlier) + P + kStamp + "\n" + P + "Set Server IP OK!\n",
         kBegan + 5, 0, "last cycle: " + kEarlier + ", 55 s ago\naddress: 203.0.113.10\noutcome: updated\n"},
        {"a torn last line is no record", success(kEarlier) + P + "Mon Dec 14 13:4", kBegan, 0,
         "last cycle: " + kEarlier + ", 50 s ago\naddress: 203.0.113.10\noutcome: updated\n"},
        {"hook records are no cycle's",
         success(kEarlier) + P + "Hook changed ended: exit status 0\n" + P + kStamp + "\n" + P +
             "Hook failed stopped at its time limit\n" + P + "Hook process ended; no more hooks\n",
         kBegan + 5, 0, "last cycle: " + kEarlier + ", 55 s ago\naddress: 203.0.113.10\noutcome: updated\n"},
        {"only a cycle under way", P + kStamp + "\n", kBegan + 5, 1, "ddnsd: no finished update cycle in LOG\n"},
        {"empty log", "", kBegan, 1, "ddnsd: no finished update cycle in LOG\n"},
        {"lines without the prefix", "Update IP =  203.0.113.10; UP Success!\n", kBegan, 1,
         "ddnsd: no finished update cycle in LOG\n"},
    };
    const std::string log = dir_.path() + "/ddns.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string printed;
        EXPECT_EQ(run(c.log.c_str(), c.now, printed), c.result);
        std::string expected = c.printed;
        if (const std::size_t at = expected.find("LOG"); at != std::string::npos)
            expected.replace(at, 3, log);
        EXPECT_EQ(printed, expected);
    }
}

TEST_F(Status, NoLogIsNamed)
{
    std::string printed;
    EXPECT_EQ(run(nullptr, kBegan, printed), 1);
    EXPECT_EQ(printed, "ddnsd: cannot read the log " + dir_.path() + "/ddns.log: No such file or directory\n");
}

// Only the tail is read: a long history before the last cycles does not matter.
TEST_F(Status, LongLogIsReadFromItsEnd)
{
    std::string log;
    while (log.size() < 900 * 1024)
        log += refused(kEarlier);
    log += success(kStamp);
    std::string printed;
    EXPECT_EQ(run(log.c_str(), kBegan + 1, printed), 0);
    EXPECT_EQ(printed, "last cycle: " + kStamp + ", 1 s ago\naddress: 203.0.113.10\noutcome: updated\n");
}

TEST(StatusTimeStamp, ReadsOnlyWhatTheLoopWrites)
{
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"Mon Dec 14 13:46:10 2026", true}, {"Tue Jan  5 00:00:00 2027", true},
        {"Mon Dec 14 13:46:10", false},     {"Xyz Dec 14 13:46:10 2026", false},
        {"Mon Foo 14 13:46:10 2026", false}, {"Mon Dec 14 13-46-10 2026", false},
        {"Mon Dec 1x 13:46:10 2026", false}, {"Set Server IP OK!", false},
    };
    for (const Case& c : cases) {
        LocalInstants t{};
        EXPECT_EQ(parse_time_stamp(c.text, t), c.ok) << c.text;
    }
}

// Years a tm cannot hold are refused, not wrapped round; those it can are read in full.
TEST_F(Status, YearsBeyondATmAreRefused)
{
    struct Case {
        const char* text;
        bool ok;
        long long first;
    };
    // Where time_t has 32 bits (armhf, mipsel), the year 10000 is beyond it, and refused.
    constexpr bool kWideTime = sizeof(std::time_t) >= 8;
    const Case cases[] = {
        {"Mon Dec 14 13:46:10 -2147483648", false, 0},
        {"Mon Dec 14 13:46:10 -2147481749", false, 0},
        {"Mon Dec 14 13:46:10 2147483648", false, 0},
        {"Mon Dec 14 13:46:10 99999999999999999999", false, 0},
        {"Thu Jan  1 00:00:00 1970", true, 0},
        {"Wed Dec 31 23:59:59 1969", true, -1},
        {"Sat Jan  1 00:00:00 10000", kWideTime, 253402300800LL},
    };
    for (const Case& c : cases) {
        LocalInstants t{};
        EXPECT_EQ(parse_time_stamp(c.text, t), c.ok) << c.text;
        if (c.ok && kWideTime) {
            EXPECT_EQ(static_cast<long long>(t.first), c.first) << c.text;
        }
    }
}

// A stamp from the hour the clocks showed twice, going back, dates the cycle at the
// occurrence that has happened, the later one once it has.
TEST_F(Status, StampFromTheRepeatedHourIsTheOccurrenceThatHasHappened)
{
    if (sizeof(std::time_t) < 8)
        GTEST_SKIP() << "time_t has " << 8 * sizeof(std::time_t) << " bits here";
    struct Case {
        const char* zone;
        std::string stamp;
        std::time_t now;  // UTC
        int result;
        const char* age;  // as printed, or the line that says why
    };
    // 2026-10-25 00:00:00 UTC, 2026-11-01 05:00:00 UTC and 2026-04-04 14:00:00 UTC.
    const std::time_t october = 1792886400;
    const std::time_t november = 1793509200;
    const std::time_t april = 1775311200;
    const Case cases[] = {
        // 02:30 in Berlin: 00:30 and 01:30 UTC.
        {"Europe/Berlin", "Sun Oct 25 02:30:00 2026", october + 1800 + 35, 0, "35"},
        {"Europe/Berlin", "Sun Oct 25 02:30:00 2026", october + 5400 + 35, 0, "35"},
        {"Europe/Berlin", "Sun Oct 25 02:30:00 2026", october + 5400 - 1, 1, "3599"},
        {"Europe/Berlin", "Sun Oct 25 02:30:00 2026", october + 1800 - 60, 1, "-60"},
        // 01:30 in New York: 05:30 and 06:30 UTC.
        {"America/New_York", "Sun Nov  1 01:30:00 2026", november + 5400 + 60, 0, "60"},
        {"America/New_York", "Sun Nov  1 01:30:00 2026", november + 1800 + 60, 0, "60"},
        // 01:45 on Lord Howe Island, where the clocks go back by half an hour: 14:45 and 15:15 UTC.
        {"Australia/Lord_Howe", "Sun Apr  5 01:45:00 2026", april + 4500 + 30, 0, "30"},
        {"Australia/Lord_Howe", "Sun Apr  5 01:45:00 2026", april + 2700 + 30, 0, "30"},
        // 01:30 in Dublin, going back from summer to its winter time: 00:30 and 01:30 UTC.
        {"Europe/Dublin", "Sun Oct 25 01:30:00 2026", october + 5400 + 60, 0, "60"},
    };
    for (const Case& c : cases) {
        if (!std::filesystem::is_regular_file(std::string("/usr/share/zoneinfo/") + c.zone))
            GTEST_SKIP() << "no " << c.zone << " in /usr/share/zoneinfo";
        SCOPED_TRACE(std::string(c.zone) + " at " + std::to_string(c.now));
        ::setenv("TZ", c.zone, 1);
        std::string printed;
        EXPECT_EQ(run(success(c.stamp).c_str(), c.now, printed), c.result);
        const std::string first_line = "last cycle: " + c.stamp + ", " + c.age + " s ago\n";
        EXPECT_EQ(printed.substr(0, first_line.size()), first_line);
    }
}

}  // namespace
