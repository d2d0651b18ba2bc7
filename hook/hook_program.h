// Whether a program may be the hook: the daemon runs it, so nobody else may change it.
#pragma once
#include <sys/types.h>

#include "base/text_out.h"

// 0 when program is an absolute path to an executable regular file (not a symbolic link)
// that no group and no other user may write, owned by root or by uid. Otherwise 1, with
// "PROGRAM: why" appended to problem.
[[nodiscard]] int check_hook_program(const char* program, uid_t uid, TextOut& problem);
