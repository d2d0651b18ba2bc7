// One complete exchange with the update server, reported step by step in the activity log.
#pragma once
#include <array>
#include <cstddef>

#include "update/answer.h"

// How an exchange ended, finer than its 0/1 result: what a one-shot run reports.
enum class ExchangeOutcome {
    updated,                  // result 0 and an address
    updated_with_error_code,  // an address, but a result code other than 0
    not_reached,              // no address for the server, or no connection
    broken_off,               // the send or the receive failed
    rejected,                 // no result code, or no usable address
    config_error,             // the settings cannot make a request
    stopped,                  // a stop was asked for before the exchange ended
};

// A record that ends an exchange, newline included, fits this with room to spare.
inline constexpr std::size_t kReportRecordSize = 128;

// What an exchange ended on: for the hooks and for a one-shot run's exit status.
struct ExchangeReport {
    ExchangeOutcome outcome = ExchangeOutcome::stopped;
    std::array<char, kReportRecordSize> record{};       // its last record, newline included; empty for none
    std::array<char, kMaxAddressLength + 1> address{};  // the address it accepted, or empty
};

// Resolves the server, posts the update request, reads the answer. Writes one record per
// step and one failure record on any failure, except after a stop, which ends it silently.
// With shown_to a descriptor (not -1), also shows there the request sent and the answer
// received, their secrets masked; none of that goes to the log.
[[nodiscard]] ExchangeReport run_exchange(int shown_to = -1);

// run_exchange's outcome as a 0/1 result: 0 when the answer carried an accepted address
// (whatever its result code), 1 after any failure.
[[nodiscard]] int UPDDNS_ZUNA();

// The SIGALRM handler: does nothing, so a stray alarm never ends the daemon.
void handler(int signal_number);
