// Converts between instants and local time with the zone chosen as the C libraries choose it.
#include "clock/local_time.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <limits>
#include <span>
#include <string_view>

#include "clock/civil_time.h"
#include "clock/zone_file.h"
#include "clock/zone_rule.h"

namespace {

// Beyond this (some 36 billion years) the year no longer fits a tm; nor can the sums overflow.
constexpr std::int64_t kMaxInstant = std::int64_t{1} << 60;
constexpr std::size_t kMaxPath = 256;
// How many different offsets of a zone are tried for a local time: more than any real zone has.
constexpr std::size_t kMaxCandidates = 32;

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

// Every offset the zone may give, and UTC, which it gives where a file fails part way.
std::size_t zone_offsets(const Zone& zone, std::span<std::int32_t> out)
{
    std::size_t count = 0;
    if (zone.has_file)
        count = zone.file.offsets(out.subspan(1));
    if (zone.has_rule) {
        out[1] = zone.rule.standard.seconds;
        out[2] = zone.rule.daylight.seconds;
        count = 2;
    }
    out[0] = 0;
    return count + 1;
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
    // An instant that shows this wall clock is the wall clock less one of the offsets the
    // zone may give, and that offset is the one in force then.
    std::array<std::int32_t, kMaxCandidates> offsets{};
    const std::size_t count = zone_offsets(zone, offsets);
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
