// Bounded writes: poll for room first, and a timer against a write that blocks anyway.
//
// Why not O_NONBLOCK: it is a flag of the open file description, which standard error
// shares with whoever else holds it (the shell or the service manager that started the
// daemon, other programs writing to the same pipe or terminal); set even for a moment, it
// could make their writes fail. MSG_DONTWAIT does the same per call, but for sockets only
// (the journal's stream), not for pipes, FIFOs or terminals. So the write stays a plain
// blocking one, made only once poll says the descriptor takes data: then a record (far
// shorter than PIPE_BUF) goes into a pipe whole or not at all, and a socket takes it at
// once. Should it block all the same (another writer took the room first, a terminal with
// less room than the line), ITIMER_REAL interrupts it: SIGALRM has a handler that does
// nothing, installed without SA_RESTART, so the write returns what it wrote so far. (The
// daemon arms that timer nowhere else; a lookup child does not inherit it.)
#include "base/bounded_write.h"

#include <poll.h>
#include <signal.h>
#include <sys/time.h>

#include <cerrno>

namespace {

void on_alarm(int /*signal_number*/) {}

// The daemon's other SIGALRM handler (update/exchange.cpp) is the same do-nothing one;
// installed here too, the timer never ends a process that has not run an exchange yet.
void let_alarm_interrupt()
{
    static bool installed = false;
    if (installed)
        return;
    struct sigaction action {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    installed = ::sigaction(SIGALRM, &action, nullptr) == 0;
}

itimerval after_ms(int ms)
{
    itimerval timer{};
    timer.it_value.tv_sec = ms / 1000;
    timer.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return timer;
}

}  // namespace

ssize_t writev_within(int fd, const iovec* parts, int count, int ready_ms, int write_ms)
{
    pollfd p{fd, POLLOUT, 0};
    // A signal in the wait counts as no room: the record is dropped, not waited for again.
    if (::poll(&p, 1, ready_ms) != 1 || (p.revents & POLLOUT) == 0)
        return (p.revents & (POLLERR | POLLNVAL)) != 0 ? -1 : 0;
    let_alarm_interrupt();
    // Without the timer (setitimer refused) the write still goes ahead: poll said it fits.
    const itimerval backstop = after_ms(write_ms > 0 ? write_ms : 1);
    const bool armed = ::setitimer(ITIMER_REAL, &backstop, nullptr) == 0;
    const ssize_t written = ::writev(fd, parts, count);
    const int error = errno;
    if (armed) {
        const itimerval off{};
        (void)::setitimer(ITIMER_REAL, &off, nullptr);
    }
    if (written < 0 && error == EINTR)
        return 0;
    errno = error;
    return written;
}
