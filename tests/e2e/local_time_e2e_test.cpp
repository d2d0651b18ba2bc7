// The real ddnsd's local time in a private namespace: the time stamps after /etc/localtime is
// changed while the daemon runs, and --status reading a stamp from a repeated hour.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

const char* const kZoneDir = "/usr/share/zoneinfo";
const std::string P = "Run DDNS Update:  ";

// Everything the daemon needs to start; the server refuses, so each cycle is three records.
std::string valid_conf()
{
    return "DDNS_ZUNA_USER user\nDDNS_ZUNA_PWD secret\nDATA_TYPE Plain\nDDNS_SERVER 127.0.0.1\nPORT " +
           std::to_string(fake::refusing_port()) + "\nSCRIPT_NAME /ddns/update\n";
}

// A time stamp record's local time read as if it were UTC, or nothing.
std::optional<std::time_t> stamp_as_utc(const std::string& line)
{
    static const std::regex stamp(P + "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) ([A-Z][a-z][a-z]) +([0-9]+) "
                                      "([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([0-9]+)");
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::smatch m;
    if (!std::regex_match(line, m, stamp) || months.find(m[2].str()) == std::string::npos)
        return std::nullopt;
    std::tm t{};
    t.tm_mon = static_cast<int>(months.find(m[2].str()) / 3);
    t.tm_mday = std::stoi(m[3].str());
    t.tm_hour = std::stoi(m[4].str());
    t.tm_min = std::stoi(m[5].str());
    t.tm_sec = std::stoi(m[6].str());
    t.tm_year = std::stoi(m[7].str()) - 1900;
    return ::timegm(&t);
}

// What `cp -p` does to a file that exists: the same inode, truncated and written over, then
// the source's times.
void copy_in_place(const std::string& from, const std::string& to)
{
    const std::string content = scratch::read_file(from);
    const int fd = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0) << to;
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    struct stat st {};
    ASSERT_EQ(::stat(from.c_str(), &st), 0);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    EXPECT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

bool wait_for_lines(const sandbox::Sandbox& box, std::size_t n)
{
    // Generous: a cycle against a refusing server takes well under a second.
    return box.wait_for_log_lines(n, 30000);
}

enum class Change { copy_in_place, rename_link };

// Each way the zone changes from UTC to 14 hours ahead: the next cycle's stamp shows it,
// whatever the file's inode and time say, and with TZ naming /etc/localtime itself.
TEST(LocalTimeE2E, TimeStampsFollowAZoneChangedInPlace)
{
    const std::string utc = std::string(kZoneDir) + "/Etc/UTC";
    const std::string ahead = std::string(kZoneDir) + "/Etc/GMT-14";
    if (!fs::is_regular_file(utc) || !fs::is_regular_file(ahead))
        GTEST_SKIP() << "no Etc/UTC or Etc/GMT-14 in " << kZoneDir;
    struct Case {
        const char* what;
        const char* tz;  // nullptr: unset
        Change change;
    };
    const Case cases[] = {
        {"cp -p over the file, TZ unset", nullptr, Change::copy_in_place},
        {"cp -p over the file, TZ=:/etc/localtime", ":/etc/localtime", Change::copy_in_place},
        {"a new link renamed over it, TZ=:/etc/localtime", ":/etc/localtime", Change::rename_link},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", valid_conf());
        fs::copy_file(utc, box.etc_dir() + "/localtime");
        fs::last_write_time(box.etc_dir() + "/localtime", fs::last_write_time(utc));
        const std::vector<std::string> env = c.tz ? std::vector<std::string>{"env", std::string("TZ=") + c.tz}
                                                  : std::vector<std::string>{"env", "-u", "TZ"};
        std::vector<std::string> argv = env;
        argv.push_back(sandbox::ddnsd_path());
        const sandbox::Outcome outcome = box.run(argv);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        ASSERT_TRUE(wait_for_lines(box, 3)) << box.log();
        const std::optional<pid_t> pid = box.daemon_pid();
        ASSERT_TRUE(pid.has_value());

        const std::string inside = box.inside("/etc/localtime");
        ASSERT_FALSE(inside.empty());
        struct stat before {};
        ASSERT_EQ(::stat(inside.c_str(), &before), 0);
        if (c.change == Change::copy_in_place) {
            copy_in_place(ahead, inside);
            struct stat after {};
            ASSERT_EQ(::stat(inside.c_str(), &after), 0);
            // What the C library's cache looks at is unchanged.
            ASSERT_EQ(after.st_ino, before.st_ino);
            ASSERT_EQ(after.st_mtime, before.st_mtime);
        } else {
            const std::string next = box.inside("/etc/localtime.new");
            fs::create_symlink(ahead, next);
            fs::rename(next, inside);
        }

        ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
        ASSERT_TRUE(wait_for_lines(box, 6)) << box.log();
        const std::time_t now = scratch::wall_now();
        const std::vector<std::string> lines = sandbox::lines_of(box.log());
        const std::optional<std::time_t> first = stamp_as_utc(lines[0]);
        const std::optional<std::time_t> second = stamp_as_utc(lines[3]);
        ASSERT_TRUE(first.has_value()) << lines[0];
        ASSERT_TRUE(second.has_value()) << lines[3];
        // UTC first; 14 hours ahead of the clock once changed (the cycle began a moment ago).
        EXPECT_LE(*first, now) << lines[0];
        EXPECT_GE(*first, now - 120) << lines[0];
        EXPECT_LE(*second, now + 14 * 3600) << lines[3];
        EXPECT_GE(*second, now + 14 * 3600 - 60) << lines[3];
    }
}

// --- a zone file made for the test ----------------------------------------------------------

void put32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(v >> shift & 0xff));
}

std::string tzif_header(std::uint32_t times, std::uint32_t types)
{
    std::string out = "TZif2";
    out.append(15, '\0');
    for (const std::uint32_t count : {0u, 0u, 0u, times, types, 4u})
        put32(out, count);
    return out;
}

// A zone whose clocks went back at change: from summer (daylight saving time) to standard
// time, a hundred days after they went forward. footer gives standard time after it.
std::string fall_back_zone(std::time_t change, std::int32_t summer, std::int32_t standard, const std::string& footer)
{
    std::string out = tzif_header(0, 1);  // the 32-bit block: one type, UTC
    put32(out, 0);
    out += std::string("\0\0ABC\0", 6);
    out += tzif_header(2, 2);
    for (const std::int64_t t : {static_cast<std::int64_t>(change) - 100 * 86400, static_cast<std::int64_t>(change)}) {
        put32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(t) >> 32));
        put32(out, static_cast<std::uint32_t>(t));
    }
    out += std::string("\0\1", 2);
    put32(out, static_cast<std::uint32_t>(summer));
    out += std::string("\1\0", 2);
    put32(out, static_cast<std::uint32_t>(standard));
    out += std::string("\0\0", 2);
    out += std::string("ABC\0", 4);
    return out + "\n" + footer + "\n";
}

// The records of a cycle that succeeded and began at the stamp given.
std::string success(const std::string& stamp)
{
    return P + stamp + "\n" + P + "Set Server IP OK!\n" + P + "Connect DDNS Server OK.\n" + P + "Send Data OK.\n" +
           P + "Receive Data OK.\n" + P + "Result Value : 0\n" + P + "Update IP =  203.0.113.10; UP Success!\n";
}

// Ten minutes after the clocks went back, a cycle that began 30 s ago has a stamp the clocks
// also showed an hour (or half an hour) earlier. --status takes the occurrence that has just
// passed: 30 s ago, current.
TEST(LocalTimeE2E, StatusReadsAStampFromTheRepeatedHourAsTheLatest)
{
    struct Case {
        const char* what;
        std::int32_t summer;
        std::int32_t standard;
        const char* footer;
    };
    const Case cases[] = {
        {"west of Greenwich, back an hour", -4 * 3600, -5 * 3600, "<-05>5"},
        {"east, back half an hour", 11 * 3600, 10 * 3600 + 1800, "<+1030>-10:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::time_t now = scratch::wall_now();
        sandbox::Sandbox box;
        box.put_etc("localtime", fall_back_zone(now - 600, c.summer, c.standard, c.footer), 0644);
        const std::time_t wall = now - 30 + c.standard;
        std::tm local{};
        ASSERT_NE(::gmtime_r(&wall, &local), nullptr);
        char stamp[64];
        ASSERT_GT(std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &local), 0u);
        box.put_log("ddns.log", success(stamp));

        const sandbox::Outcome outcome = box.run({"env", "-u", "TZ", sandbox::ddnsd_path(), "--status"});
        EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
        std::smatch m;
        const std::regex first_line("^last cycle: " + std::string(stamp) + ", ([0-9-]+) s ago\n");
        ASSERT_TRUE(std::regex_search(outcome.out, m, first_line)) << outcome.out;
        const long age = std::stol(m[1].str());
        EXPECT_GE(age, 30) << outcome.out;
        EXPECT_LE(age, 120) << outcome.out;
    }
}

}  // namespace
