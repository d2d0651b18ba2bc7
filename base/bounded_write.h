// A write that holds its caller for a short, fixed time at most, whatever the descriptor's
// reader does: for standard error, which a supervisor may stop reading.
#pragma once
#include <sys/types.h>
#include <sys/uio.h>

// Waits up to ready_ms for fd to take data (poll for POLLOUT), then writes parts with one
// writev, which a timer ends after write_ms should it block all the same. Returns the bytes
// written, 0 when fd did not take any in time, -1 when it failed. Never changes the flags
// of fd's open file description, which others may share.
[[nodiscard]] ssize_t writev_within(int fd, const iovec* parts, int count, int ready_ms, int write_ms);
