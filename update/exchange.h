// One complete exchange with the update server, reported step by step in the activity log.
#pragma once

// Resolves the server, posts the update request, reads the answer. Returns 0 when the
// answer carried an accepted address, 1 after any failure (one failure record each).
[[nodiscard]] int UPDDNS_ZUNA();

// The SIGALRM handler: does nothing, so a stray alarm never ends the daemon.
void handler(int signal_number);
