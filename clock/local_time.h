// Local time without the C library's time-zone code: musl's keeps the zone it loaded until TZ
// changes and brings malloc along, and glibc's keeps it while the file's inode and time stay
// (a copy with `cp -p` keeps both) or TZ stays. The zone is read afresh on every call, by its
// content, so the time stamps follow an /etc/localtime replaced while the daemon runs.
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

// The instants that show a local time: first and last are the same one, unless the clocks went
// back across it and it occurred twice.
struct LocalInstants {
    std::time_t first;
    std::time_t last;
};

// The instants of a local time, as mktime with tm_isdst -1 finds them (tm_isdst is not looked
// at): fields out of range carry over. A local time the clocks skipped is read as glibc's
// mktime reads it in a process's first call: with the offset that puts it in daylight saving
// time, where one side of the change is; else with the offset in force at the wall clock read
// as UTC. False when there is no such instant in a time_t, or the search finds none.
[[nodiscard]] bool from_local_time(const std::tm& local, LocalInstants& out, const ZoneSource* source = nullptr);
