// Local time without the C library's time-zone code, for the static builds: musl's keeps the
// zone it loaded until TZ changes and brings malloc along. The zone is read afresh on every
// call, so the time stamps follow an /etc/localtime replaced while the daemon runs.
#pragma once
#include <ctime>

// Where the zone comes from. Without one, the functions below use getenv("TZ"),
// /etc/localtime and /usr/share/zoneinfo; tests give their own.
struct ZoneSource {
    const char* tz;            // TZ's value, nullptr when unset
    const char* default_file;  // the zone without TZ (or with TZ=":")
    const char* zone_dir;      // where relative zone names are looked up
};

// The zone, as glibc chooses it: TZ unset (or ":") → default_file; TZ empty → UTC; otherwise,
// after an optional ':', a file (an absolute path, or a name under zone_dir without ".."
// components) and, if there is none, a POSIX TZ rule. Nothing usable → UTC.
[[nodiscard]] bool to_local_time(std::time_t t, std::tm& out, const ZoneSource* source = nullptr);

// The instant of a local time, as mktime with tm_isdst -1 (tm_isdst is not looked at): fields
// out of range carry over. A local time that occurs twice (clocks going back) is taken at its
// first occurrence; one skipped (clocks going forward) is read with the offset in force before
// the change, so it lands after it, as glibc does when the later offset is daylight saving time.
[[nodiscard]] bool from_local_time(const std::tm& local, std::time_t& out, const ZoneSource* source = nullptr);
