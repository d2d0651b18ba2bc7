// Turning the started process into a background service.
#pragma once
#include <sys/types.h>

// fork(), but a failure ends the calling process with status 1; never negative.
pid_t Fork();

// Detaches from the terminal with two forks and setsid; only the daemon returns. The
// daemon takes the lock on lock_path (see lock_configuration) and returns its descriptor
// (negative for none); the started process exits 0 only once the daemon has said it runs
// with the lock held, 1 when it did not (another daemon holds the lock, a fork failed).
// The daemon has no standard descriptors and no other descriptor but the lock, works in
// /var/log (or / if that cannot be entered) and has a file-creation mask of 0.
// before_running (if not null) runs in the daemon, lock held and the terminal still open,
// before the started process is told; when it fails the daemon exits 1 and the start fails.
int init_daemon(const char* lock_path, int (*before_running)() = nullptr);

// The same process state without detaching: the standard descriptors stay, every other
// descriptor but keep_fd is closed.
void init_foreground(int keep_fd);

// Opens /dev/null on any of descriptors 0, 1 and 2 that the starter left closed.
void open_standard_descriptors();
