// Whether the user the daemon becomes could read a file itself.
#pragma once
#include "fence/account.h"

// Opens path for reading in a child that has become account (as the fence makes the daemon
// that user: no supplementary groups). Returns 0 when it could, the errno of the open when
// it could not, or -1 when the child could not be made or could not change user.
[[nodiscard]] int error_reading_as(const Account& account, const char* path);
