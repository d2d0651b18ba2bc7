// Turning the started process into a background service.
#pragma once
#include <sys/types.h>

// fork(), but a failure ends the calling process with status 1; never negative.
pid_t Fork();

// Detaches from the terminal with two forks and setsid; only the daemon returns.
// It has no standard descriptors, works in /var/log and has a file-creation mask of 0.
void init_daemon();
