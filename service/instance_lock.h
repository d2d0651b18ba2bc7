// One daemon per configuration path: a name held for the daemon's life, not a lock on the
// file, so an edit that puts a new file at the path (sed -i, install, mv, an editor's save)
// does not let a second daemon start.
#pragma once
#include <sys/types.h>

#include <ctime>

#include "service/lock_holders.h"

// Takes the lock for the configuration at path, without waiting: binds and listens on the
// abstract Unix socket named after the path's directory and file name, or after them and
// digits of its own when another user's process holds that (see instance_lock.cpp).
// Returns its descriptor, to be kept open for the daemon's whole life (the name goes with
// the process, whatever ends it). If a process of this user or of root already holds it,
// prints that a daemon already runs for path, with its process id when it can be known, and
// returns -1 (so does one of a user in peers); so it does, saying why, when
// it cannot tell who holds the name. When the lock cannot be taken (or, on a kernel that
// lists no socket's owner, the name is held by another user's process or by one that does
// not listen), a warning says so and it returns -2: the daemon runs unguarded.
[[nodiscard]] int lock_configuration(const char* path, const LockPeers& peers);

// The lock a daemon's loop holds: its descriptor (negative: none), and the second (on the
// boot clock) of the last calls that let waiting connections go, and how many came in it.
struct HeldLock {
    int fd = -1;
    time_t second = -1;
    int calls = 0;
};

// Lets go of the connections waiting on the lock's socket (refused starts, or anyone's),
// a bounded number at a time, in a bounded number of calls a second; held is the HeldLock.
// The pause calls it whenever the socket has some. Returns false when it cannot accept them
// now, or will not again this second: the pause then stops watching the socket.
bool let_refused_starts_go(void* held);

// Lets go of as many waiting connections as a full queue holds; once a cycle.
void let_waiting_starts_go(const HeldLock& held);
