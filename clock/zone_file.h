// Zone files (TZif, as in /usr/share/zoneinfo and /etc/localtime), read a few bytes at a time
// where a lookup needs them rather than loaded: the daemon keeps no copy in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/unique_fd.h"
#include "clock/zone_rule.h"

// Offsets beyond this (26 h) are no real zone's; a file that gives one is not trusted.
inline constexpr std::int32_t kMaxZoneOffset = 93600;

class ZoneFile {
public:
    // Opens path and checks that its counts fit its size. False when it is no zone file this
    // code can use: not a regular file, not TZif of version 2 or later, truncated, or counts
    // beyond its size. Only the 64-bit part is read. A footer that is missing, too long or no valid rule leaves the times after the last
    // transition to the last transition's type.
    [[nodiscard]] bool open(const char* path);

    // The offset in force at instant t (seconds since the epoch). Before the first transition,
    // the first type that is not daylight saving time (or type 0); after the last one, or at
    // any time in a file without transitions, the footer's rule if there is one. Leap second records are
    // skipped: the "right/" zones then run 27 s ahead. UTC if the file fails a read part way
    // or holds an index or offset out of range.
    [[nodiscard]] LocalOffset offset_at(std::int64_t t) const;

    // The offsets the file may give (its types' and its footer rule's), each once, as many as
    // fit out; how many were written. Types that cannot be read are left out.
    [[nodiscard]] std::size_t offsets(std::span<std::int32_t> out) const;

private:
    [[nodiscard]] bool read_time(std::uint32_t index, std::int64_t& out) const;
    [[nodiscard]] bool read_type(std::uint32_t type, LocalOffset& out) const;
    [[nodiscard]] bool last_transition(std::int64_t t, std::int64_t& index) const;
    [[nodiscard]] bool first_standard_type(std::uint32_t& type) const;
    void read_footer(std::int64_t at, std::int64_t size);

    UniqueFd fd_;
    std::int64_t times_ = 0;    // where the transition times begin
    std::int64_t indices_ = 0;  // the type index of each transition
    std::int64_t types_ = 0;    // the six-byte type records
    std::uint32_t time_count_ = 0;
    std::uint32_t type_count_ = 0;
    bool has_rule_ = false;
    ZoneRule rule_;
};
