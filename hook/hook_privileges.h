// What the hook process gives up before it runs anything: it works as the daemon's user,
// with nothing left that a program could inherit or regain.
#pragma once
#include <sys/types.h>

// Empties the bounding set (where CAP_SETPCAP allows; a starter without it has nothing to
// pass on) and the ambient set, becomes uid and gid with no supplementary group when they
// are not already the process's, then empties the effective, permitted and inheritable
// sets. Returns 0, or the errno of the step that failed. Only for a process of one thread.
[[nodiscard]] int give_up_privileges(uid_t uid, gid_t gid);
