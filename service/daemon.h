// Turning the started process into a background service.
#pragma once
#include <sys/types.h>

#include "service/lock_holders.h"

// fork(), but a failure ends the calling process with status 1; never negative.
pid_t Fork();

// What a detached daemon holds: the lock (negative for none) and the pipe's end on which it
// tells the started process that it runs.
struct Detached {
    int lock = -1;
    int ready = -1;
};

// Detaches from the terminal with two forks and setsid; only the daemon returns. The
// daemon takes the lock on lock_path, a holder among peers counting as a daemon (see
// lock_configuration); the started process exits 0 only once the daemon has said it runs
// with the lock held (report_running), 1 when it did not (another daemon holds the lock, a
// fork failed, the daemon exited first). The daemon has no descriptor but the standard
// ones, the lock and ready, works in /var/log (or / if that cannot be entered) and has a
// file-creation mask of 0. What it does before it reports may fail, the terminal still
// open to hear why.
[[nodiscard]] Detached init_daemon(const char* lock_path, const LockPeers& peers);

// Tells the started process that the daemon runs, then closes ready and the standard
// descriptors. A started process that gave up waiting ends the daemon with status 1.
void report_running(const Detached& detached);

// The same process state without detaching: the standard descriptors stay, every other
// descriptor but keep_fd is closed.
void init_foreground(int keep_fd);

// Opens /dev/null on any of descriptors 0, 1 and 2 that the starter left closed.
void open_standard_descriptors();
