// The daemon's endless cycle: time stamp, one exchange, a 40-second pause.
#pragma once
#include <ctime>
#include <span>
#include <string_view>

#include "update/exchange.h"

inline constexpr unsigned kPauseSeconds = 40;

// Lays a local time out as asctime does, newline included, within out.
// Returns the text, or an empty view if it does not fit.
std::string_view format_time_stamp(const std::tm& t, std::span<char> out);

// Writes the current local time as a record.
void write_time_stamp();

// Time stamp, exchange, the hook told, pause, for ever. SIGUSR1 cuts the pause short; a stop ends the
// process with status 0 between two steps.
[[noreturn]] void run_update_loop();

// One cycle: the time stamp and one exchange, the hook told.
[[nodiscard]] ExchangeOutcome run_one_cycle();
