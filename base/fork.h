// A child of the daemon's own process: one thread, no pthread_atfork handlers.
#pragma once
#include <unistd.h>

// musl's fork() also stops and restarts the other threads' use of the C library's locks and
// runs the atfork handlers; with neither in this process its _Fork() does the same job,
// without the lock code that fork() links into a static program. glibc keeps fork(), which
// also lets its name service start afresh in the child.
inline pid_t fork_child()
{
#ifdef __GLIBC__
    return ::fork();
#else
    return ::_Fork();
#endif
}
