// The daemon's own system user: what a daemon started as root becomes when -u names none.
#pragma once
#include "fence/account.h"

inline constexpr const char* kOwnUser = "_ddnsd";

// Finds _ddnsd (and its group) in the passwd file into out and returns 0. Where there is
// no such user, writes one warning to descriptor warn_fd, naming both ways out (create the
// user, or pass -u), and returns 1: the daemon then keeps root, behind the rest of its
// fence.
[[nodiscard]] int find_own_user(Account& out, int warn_fd, const char* passwd_path = kPasswdPath);
