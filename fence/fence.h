// The fence the daemon puts itself in once start-up has done what needs root.
#pragma once
#include "fence/account.h"

// Gives up every capability, becomes user (when not null), sets no_new_privs and installs
// the system-call filter, in that order. A filter the kernel or an emulator refuses is a
// warning on standard error, and the daemon goes on; anything else that fails is said on
// standard error and returns 1.
[[nodiscard]] int fence_in(const Account* user);
