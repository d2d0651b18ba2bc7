// Whether a program may be the hook: it runs outside the daemon's fence, so nothing the
// fenced daemon could write, and nobody else but root, may change it.
#pragma once
#include <sys/types.h>

#include "base/text_out.h"
#include "base/unique_fd.h"

// What the fenced daemon could still write, which decides whose program may be the hook.
struct HookTrust {
    uid_t daemon_uid = 0;     // the user the daemon runs as once fenced in
    bool never_root = false;  // started by another user than root
    bool landlocked = false;  // Landlock keeps the fenced daemon from writing all but its log
};

// The search path a program run as the hook is given, and env looks bare names up in.
inline constexpr const char* kHookPathVariable = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// Opens program for running, one directory at a time from / down, and checks what it
// opened: every directory on the way and the program itself must be owned by root (or by
// the daemon's user, when it never had root and Landlock keeps it from writing there), no
// group or other may write them, and none may be a symbolic link; the program must be an
// executable regular file on a file system that lets it run; and a daemon that keeps root
// without Landlock could change root's own files. A script's interpreter, and the program
// env is told to run by a "#!" line, are checked the same way (symbolic links on their
// paths followed, each checked where it stands), down as many interpreters in a row as the
// kernel runs. Returns 0 with out holding the checked file (O_PATH, close-on-exec), or 1
// with "PROGRAM: why" (or "PROGRAM: interpreter I: why", "... env runs P: why") appended
// to problem.
[[nodiscard]] int open_hook_program(const char* program, const HookTrust& trust, UniqueFd& out, TextOut& problem);

// The same check, for a start-up that only needs the answer.
[[nodiscard]] int check_hook_program(const char* program, const HookTrust& trust, TextOut& problem);
