// The network steps of one exchange after the lookup, each bounded in time whatever the peer does.
#pragma once
#include <netinet/in.h>
#include <sys/types.h>

#include <span>
#include <string_view>

// Connect, send and receive each get this long.
inline constexpr int kStepSeconds = 5;

// Connects within seconds. Returns 1 on failure, when the time runs out or on a stop.
// Leaves the socket non-blocking.
[[nodiscard]] int connect_within(int fd, const sockaddr_in& server, int seconds);

// Sends all of bytes within seconds, going on after partial sends. Returns 1 unless all went.
[[nodiscard]] int send_within(int fd, std::string_view bytes, int seconds);

// One receive that waits for the whole buffer until the server closes or the time runs out;
// what has arrived by then is the result. Returns the byte count, or -1 when nothing came
// (or a stop was asked for).
[[nodiscard]] ssize_t receive_within(int fd, std::span<char> buffer, int seconds);
