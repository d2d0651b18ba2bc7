// One complete exchange with the update server, reported step by step in the activity log.
#pragma once
#include <array>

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

// Resolves the server, posts the update request, reads the answer. Writes one record per
// step and one failure record on any failure, except after a stop, which ends it silently.
// With shown_to a descriptor (not -1), also shows there the request sent and the answer
// received, their secrets masked; none of that goes to the log.
[[nodiscard]] ExchangeOutcome run_exchange(int shown_to = -1);

// What the last exchange ended on, for the hooks that act on it.
struct ExchangeReport {
    const char* record = nullptr;                     // its last record, newline included; null for none
    std::array<char, kMaxAddressLength + 1> address{};  // the address it accepted, or empty
};

// The report of the last run_exchange, valid until the next one.
[[nodiscard]] const ExchangeReport& last_exchange();

// run_exchange as the update loop sees it: 0 when the answer carried an accepted address
// (whatever its result code), 1 after any failure.
[[nodiscard]] int UPDDNS_ZUNA();

// The SIGALRM handler: does nothing, so a stray alarm never ends the daemon.
void handler(int signal_number);
