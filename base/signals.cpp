// Signal dispositions at start, and the flags the stop and cycle-now handlers set.
#include "base/signals.h"

#include <signal.h>
#include <time.h>

#include <cerrno>

namespace {

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t cycle_requested = 0;
sigset_t unblocked;

void on_stop(int signal_number) { stop_requested = signal_number; }
void on_cycle(int /*signal_number*/) { cycle_requested = 1; }
// Only notes it: a write to a terminal that refuses this process (a background job under
// "stty tostop") then fails with EINTR instead of stopping the daemon, and the record is
// dropped there as on a full standard error. Ignoring the signal would not do: the kernel
// then lets the write through, against the user's tostop.
volatile sig_atomic_t terminal_refused = 0;
void on_terminal_refusal(int /*signal_number*/) { terminal_refused = 1; }

// 0, or the error.
int set_disposition(int signal_number, void (*action)(int))
{
    struct sigaction sa {};
    sa.sa_handler = action;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    return ::sigaction(signal_number, &sa, nullptr) == 0 ? 0 : errno;
}

sigset_t daemon_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    return set;
}

}  // namespace

int reset_signals()
{
    // SIGKILL and SIGSTOP refuse a new disposition; every other one takes its default (the
    // C library keeps a few for itself and refuses them too, which is no loss).
    for (int s = 1; s < NSIG; ++s) {
        if (s != SIGKILL && s != SIGSTOP)
            (void)set_disposition(s, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = set_disposition(SIGPIPE, SIG_IGN);
    error = error != 0 ? error : set_disposition(SIGXFSZ, SIG_IGN);
    return error != 0 ? error : set_disposition(SIGTTOU, on_terminal_refusal);
}

int install_signal_handlers()
{
    const sigset_t set = daemon_signals();
    sigset_t current;
    if (::sigprocmask(SIG_BLOCK, &set, &current) != 0)
        return errno;
    unblocked = current;
    sigdelset(&unblocked, SIGTERM);
    sigdelset(&unblocked, SIGINT);
    sigdelset(&unblocked, SIGUSR1);
    int error = set_disposition(SIGTERM, on_stop);
    error = error != 0 ? error : set_disposition(SIGINT, on_stop);
    return error != 0 ? error : set_disposition(SIGUSR1, on_cycle);
}

void wait_for_signal(const timespec& most)
{
    const sigset_t set = daemon_signals();
    siginfo_t info{};
    const int taken = ::sigtimedwait(&set, &info, &most);
    if (taken == SIGUSR1)
        on_cycle(taken);
    else if (taken > 0)
        on_stop(taken);
    else if (errno != EAGAIN && errno != EINTR)
        (void)::nanosleep(&most, nullptr);
}

const sigset_t& wait_signal_mask() { return unblocked; }

int stop_signal() { return stop_requested; }

bool take_terminal_refusal()
{
    if (terminal_refused == 0)
        return false;
    terminal_refused = 0;
    return true;
}

bool take_cycle_request()
{
    if (cycle_requested == 0)
        return false;
    cycle_requested = 0;
    return true;
}

void leave_signals_to_parent()
{
    (void)set_disposition(SIGTERM, SIG_DFL);
    (void)set_disposition(SIGINT, SIG_DFL);
    (void)set_disposition(SIGUSR1, SIG_IGN);
    const sigset_t set = daemon_signals();
    (void)::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}
