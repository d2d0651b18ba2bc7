// Telling the service manager that the daemon is ready, how its last cycle went, and that it
// still runs: one datagram each to the socket $NOTIFY_SOCKET names, as systemd expects them.
#pragma once
#include <string_view>

#include "update/exchange.h"

struct Supervisor {
    int socket = -1;      // connected to $NOTIFY_SOCKET; -1: nothing is sent
    long watchdog_ms = 0;  // at most this long between two WATCHDOG=1; 0: none are sent
};

// Connects to $NOTIFY_SOCKET (a path, or "@" for an abstract name), before the fence: the
// fenced daemon only sends on it. Without the variable nothing is sent; a socket that
// cannot be reached is said once on standard error, and the daemon runs without it.
// $WATCHDOG_USEC asks for WATCHDOG=1 at half that interval, when $WATCHDOG_PID is unset or
// names this process.
[[nodiscard]] Supervisor connect_supervisor();

// Sends one message ("READY=1", "WATCHDOG=1"); never waits, and a refusal is not retried.
void tell_supervisor(const Supervisor& supervisor, std::string_view message);

// Sends WATCHDOG=1, where the manager watches this process.
void tell_watchdog(const Supervisor& supervisor);

// Sends STATUS= with outcome in words and the address the server last accepted (address,
// empty for none yet).
void tell_supervisor_outcome(const Supervisor& supervisor, ExchangeOutcome outcome, std::string_view address);
