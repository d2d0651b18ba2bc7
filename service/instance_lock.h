// One daemon per configuration file: an exclusive lock on the file for the daemon's life.
#pragma once
#include <sys/types.h>

// Opens path and takes an exclusive flock on it without waiting. Returns the descriptor,
// to be kept open for the daemon's whole life (the lock goes with the process, whatever
// ends it). If another process holds the lock, prints that a daemon already runs for path,
// with its process id when /proc/locks shows it, and returns -1. A file system that cannot
// lock at all is reported as a warning and gives -2: the daemon runs unguarded.
[[nodiscard]] int lock_configuration(const char* path);

// The process that holds a flock on the file open at fd, as /proc/locks shows it, or 0.
[[nodiscard]] pid_t lock_holder(int fd);
