// The --status report: how the last finished update cycle in the activity log went.
#pragma once
#include <ctime>
#include <string_view>

#include "clock/local_time.h"

// A cycle counts as current for this long after it began.
inline constexpr long kFreshSeconds = 120;

// Reads the tail of the log at path (read only) and prints the last finished cycle to descriptor out: its time stamp, its outcome, the address and how long ago it began. A
// cycle still under way does not count; the one before it does. A stamp the clocks showed
// twice (going back) is taken at the occurrence that gives the smallest age not below 0.
// Returns 0 if that cycle
// succeeded (result 0 and an address) and began at most kFreshSeconds before now, 1
// otherwise, after a line that says why.
[[nodiscard]] int report_status(const char* path, std::time_t now, int out);

// Reads a time stamp as the update loop writes it ("Mon Dec 14 13:46:10 2026") as local
// time: the instants that showed it. False when text is not one, or its year is beyond what
// a tm and a time_t hold.
[[nodiscard]] bool parse_time_stamp(std::string_view text, LocalInstants& out);
