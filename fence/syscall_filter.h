// The daemon's own system-call filter: what a cycle needs, and death for anything else.
#pragma once
#include <linux/filter.h>

#include <span>

// The filter program for the architecture being built.
[[nodiscard]] std::span<const sock_filter> syscall_filter();

// Sets no_new_privs and installs the filter on the calling process (and so on every child
// it forks later). Returns 0, or the errno of the step that failed, whose name goes into
// step.
[[nodiscard]] int install_syscall_filter(const char*& step);
