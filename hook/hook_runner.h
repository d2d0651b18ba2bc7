// The hook process: runs the administrator's program when the address changes or updates
// fail, beside the daemon, so that no program ever holds a cycle up.
#pragma once
#include <sys/types.h>

#include "base/unique_fd.h"
#include "hook/hook_events.h"
#include "hook/hook_program.h"
#include "update/exchange.h"

// The user and group the hook process, and so every program it runs, works as.
struct HookIds {
    uid_t uid;
    gid_t gid;
};

// The daemon's end of the hook process: the pipe it writes events to (none: no hook
// process), the process, and what the events follow from.
struct Hooks {
    UniqueFd events_fd;
    pid_t process = 0;
    HookEvents events;
};

// Forks the hook process for program into hooks (nothing when program is null). To be
// called once, before the first cycle and before the daemon gives up running programs; the
// hook process takes ids at once, with no capability, lets go of the starter's standard
// descriptors unless records go to standard error, runs only what trust allows, and ends
// with the daemon. Returns 0, or 1 after saying on standard error why it cannot start.
[[nodiscard]] int start_hooks(const char* program, HookIds ids, const HookTrust& trust, Hooks& hooks);

// Hands the event the cycle that just ended brings, if any, to the hook process without
// waiting: an event the pipe cannot take now is dropped with a record. A hook process that
// has ended is recorded, reaped, and not asked again.
void tell_hooks(Hooks& hooks, const ExchangeReport& report);

// Closes the pipe and waits, within the hook's limits, until the hook process has run what
// it was given and ended. For a one-shot run, before its exit.
void finish_hooks(Hooks& hooks);
