// Converts between instants and local time with the zone chosen as the C libraries choose it.
#include "clock/local_time.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <limits>
#include <string_view>

#include "clock/civil_time.h"
#include "clock/zone_file.h"
#include "clock/zone_rule.h"

namespace {

// Beyond this (some 36 billion years) the year no longer fits a tm; nor can the sums overflow.
constexpr std::int64_t kMaxInstant = std::int64_t{1} << 60;
constexpr std::size_t kMaxPath = 256;
// Where the offsets around a local time are looked at, and how many different ones are kept.
constexpr std::int64_t kSampleStep = 3 * 3600;
constexpr std::size_t kMaxCandidates = 24;

bool has_dot_dot(std::string_view name)
{
    for (std::size_t at = 0; at <= name.size();) {
        std::size_t slash = name.find('/', at);
        if (slash == std::string_view::npos)
            slash = name.size();
        if (slash - at == 2 && name[at] == '.' && name[at + 1] == '.')
            return true;
        at = slash + 1;
    }
    return false;
}

// A file, a TZ rule or UTC (neither), loaded for one conversion.
struct Zone {
    ZoneFile file;
    ZoneRule rule;
    bool has_file = false;
    bool has_rule = false;
};

bool open_named(ZoneFile& file, std::string_view name, const char* zone_dir)
{
    if (name.front() == '/')
        return file.open(name.data());
    const std::string_view dir{zone_dir};
    std::array<char, kMaxPath> path;
    if (has_dot_dot(name) || dir.size() + 1 + name.size() >= path.size())
        return false;
    char* end = std::copy(dir.begin(), dir.end(), path.data());
    *end++ = '/';
    *std::copy(name.begin(), name.end(), end) = '\0';
    return file.open(path.data());
}

// getenv("TZ"), looked up as getenv does: musl's getenv brings strchrnul along, some 250
// bytes, to measure a name known here.
const char* tz_variable()
{
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::string_view{*entry}.starts_with("TZ="))
            return *entry + 3;
    }
    return nullptr;
}

void load_zone(const ZoneSource* source, Zone& zone)
{
    const ZoneSource system{tz_variable(), "/etc/localtime", "/usr/share/zoneinfo"};
    if (source == nullptr)
        source = &system;
    const char* tz = source->tz;
    if (tz != nullptr && *tz == '\0')
        return;
    if (tz != nullptr && *tz == ':')
        ++tz;
    if (tz == nullptr || *tz == '\0')
        zone.has_file = zone.file.open(source->default_file);
    else if (!(zone.has_file = open_named(zone.file, tz, source->zone_dir)))
        zone.has_rule = parse_zone_rule(tz, zone.rule);
}

LocalOffset offset_at(const Zone& zone, std::int64_t t)
{
    if (zone.has_file)
        return zone.file.offset_at(t);
    return zone.has_rule ? rule_offset(zone.rule, t) : LocalOffset{};
}

bool fill_tm(std::int64_t t, LocalOffset offset, std::tm& out)
{
    const std::int64_t local = t + offset.seconds;
    const std::int64_t days = floor_div(local, kSecondsPerDay);
    const std::int64_t seconds = local - days * kSecondsPerDay;
    const CivilDate date = civil_from_days(days);
    if (date.year - 1900 < INT_MIN || date.year - 1900 > INT_MAX)
        return false;
    out = std::tm{};
    out.tm_year = static_cast<int>(date.year - 1900);
    out.tm_mon = date.month - 1;
    out.tm_mday = date.day;
    out.tm_hour = static_cast<int>(seconds / 3600);
    out.tm_min = static_cast<int>(seconds / 60 % 60);
    out.tm_sec = static_cast<int>(seconds % 60);
    out.tm_wday = weekday_from_days(days);
    out.tm_yday = static_cast<int>(days - days_from_civil(date.year, 1, 1));
    out.tm_isdst = offset.dst ? 1 : 0;
    return true;
}

// The local time as if it were UTC, with the fields carried over as mktime does: months into
// years, everything else through the seconds.
std::int64_t wall_seconds(const std::tm& local)
{
    const std::int64_t years = floor_div(local.tm_mon, 12);
    const int month = static_cast<int>(local.tm_mon - years * 12) + 1;
    const std::int64_t days = days_from_civil(1900 + std::int64_t{local.tm_year} + years, month, 1) + local.tm_mday - 1;
    return days * kSecondsPerDay + std::int64_t{local.tm_hour} * 3600 + std::int64_t{local.tm_min} * 60 + local.tm_sec;
}

// A skipped local time, found as glibc's mktime searches from its first guess (the wall clock
// read as UTC): each probe moves by the difference between the wall clock wanted and the one
// found. In a gap it swings between two instants, and stops on the second time round at one
// that is daylight saving time or follows one that is not; after six probes it gives up.
bool search_like_mktime(const Zone& zone, std::int64_t wall, std::int64_t& out)
{
    std::int64_t t = wall;
    std::int64_t before_previous = wall;
    std::int64_t previous = wall;
    bool previous_dst = false;
    for (int probes = 6;;) {
        const LocalOffset offset = offset_at(zone, t);
        const std::int64_t miss = wall - (t + offset.seconds);
        if (miss == 0 || (t == before_previous && t != previous && previous_dst <= offset.dst)) {
            out = t;
            return true;
        }
        if (--probes == 0)
            return false;
        before_previous = previous;
        previous = t;
        previous_dst = offset.dst;
        t += miss;
    }
}

bool fits_time_t(std::int64_t t)
{
    return t >= std::numeric_limits<std::time_t>::min() && t <= std::numeric_limits<std::time_t>::max();
}

}  // namespace

bool to_local_time(std::time_t t, std::tm& out, const ZoneSource* source)
{
    const std::int64_t instant = t;
    if (instant < -kMaxInstant || instant > kMaxInstant)
        return false;
    Zone zone;
    load_zone(source, zone);
    return fill_tm(instant, offset_at(zone, instant), out);
}

bool from_local_time(const std::tm& local, LocalInstants& out, const ZoneSource* source)
{
    const std::int64_t wall = wall_seconds(local);
    Zone zone;
    load_zone(source, zone);
    // No offset exceeds kMaxZoneOffset, so the instant lies within that distance of the wall
    // clock read as UTC: the offsets in force there, and those at the instants they give, are
    // all it can have. They are taken every kSampleStep, so a spell of another offset shorter
    // than that (no real zone has one) may be missed.
    std::array<std::int32_t, kMaxCandidates> offsets;
    std::size_t count = 0;
    const auto add = [&](std::int32_t offset) {
        if (count < offsets.size() && std::find(offsets.begin(), offsets.begin() + count, offset) == offsets.begin() + count)
            offsets[count++] = offset;
    };
    for (std::int64_t at = wall - kMaxZoneOffset; at < wall + kMaxZoneOffset + kSampleStep; at += kSampleStep)
        add(offset_at(zone, std::min(at, wall + kMaxZoneOffset)).seconds);
    for (std::size_t i = 0, sampled = count; i < sampled; ++i)
        add(offset_at(zone, wall - offsets[i]).seconds);
    std::int64_t first = 0;
    std::int64_t last = 0;
    bool found = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t candidate = wall - offsets[i];
        if (offset_at(zone, candidate).seconds != offsets[i])
            continue;
        first = found ? std::min(first, candidate) : candidate;
        last = found ? std::max(last, candidate) : candidate;
        found = true;
    }
    if (!found && !search_like_mktime(zone, wall, first))
        return false;
    if (!found)
        last = first;
    if (!fits_time_t(first) || !fits_time_t(last))
        return false;
    out = {static_cast<std::time_t>(first), static_cast<std::time_t>(last)};
    return true;
}
