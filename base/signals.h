// The daemon's signals: a stop, a request for a cycle now, and the state it starts from.
#pragma once
#include <csignal>

// Puts every signal's disposition back to its default and unblocks them all, whatever the
// starter ignored or blocked; then ignores SIGPIPE and SIGXFSZ, so a reader that went away
// or a file-size limit makes a write fail instead of ending the daemon, and makes SIGTTOU
// interrupt a write to a terminal that the daemon may not write to instead of stopping it.
// Returns 0, or the error of a disposition that could not be set: the daemon must not start.
[[nodiscard]] int reset_signals();

// SIGTERM and SIGINT ask the daemon to stop; SIGUSR1 asks for the next cycle now. The
// handlers only set a flag. The three stay blocked except inside the daemon's waits, which
// let them through (wait_signal_mask), so a flag is never set just after a wait looked.
// Returns 0, or the error of a handler that could not be installed.
[[nodiscard]] int install_signal_handlers();

// For a wait whose ppoll failed: waits up to most for one of the daemon's signals, without
// ppoll, and takes it as its handler would, so the flags say it as after any wait.
void wait_for_signal(const timespec& most);

// The signal mask to wait with: the daemon's signals unblocked.
[[nodiscard]] const sigset_t& wait_signal_mask();

// The signal that asked for a stop (SIGTERM or SIGINT), or 0.
[[nodiscard]] int stop_signal();

// True once, after SIGUSR1 arrived since the last call.
[[nodiscard]] bool take_cycle_request();

// True once, after a terminal refused a write (SIGTTOU) since the last call: such a write
// is not tried again.
[[nodiscard]] bool take_terminal_refusal();

// For a lookup child: a stop or a cycle request is its parent's business, not its own.
void leave_signals_to_parent();
