// The daemon's endless cycle: time stamp, one exchange, a 40-second pause.
#pragma once
#include <ctime>
#include <span>
#include <string_view>

inline constexpr unsigned kPauseSeconds = 40;

// Lays a local time out as asctime does, newline included, within out.
// Returns the text, or an empty view if it does not fit.
std::string_view format_time_stamp(const std::tm& t, std::span<char> out);

// Writes the current local time as a record.
void write_time_stamp();

[[noreturn]] void run_update_loop();
