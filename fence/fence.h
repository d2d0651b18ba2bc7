// The fence the daemon puts itself in once start-up has done what needs root.
#pragma once
#include "fence/account.h"

// Empties the capability bounding set, becomes user (when not null), gives up every
// capability, then limits what the daemon can reach with Landlock and installs the
// system-call filter, each setting no_new_privs first. Landlock or a filter that the kernel
// or an emulator refuses is a warning on standard error, and the daemon goes on; anything
// else that fails is said on standard error and returns 1.
[[nodiscard]] int fence_in(const Account* user);
