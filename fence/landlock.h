// Landlock: what the fenced daemon may still open, connect to and signal, as far as the
// running kernel can say it.
#pragma once

// Sets no_new_privs and restricts the calling process (and every child it forks later) to
// what a cycle needs: reading the resolver's and the time zone's files, writing the log
// (and creating it again in its directory), TCP connections to the update server's port and
// to 53 only, UDP to 53 only, no bind, no Unix socket with a path but nscd's, and no signal
// or abstract socket outside its own domain. Rights
// the kernel does not know are left out. Returns 0, or the errno of the step that failed,
// whose name goes into step (ENOSYS or EOPNOTSUPP: no Landlock here).
[[nodiscard]] int restrict_reach(const char*& step);
