// The daemon's own system user: what a daemon started as root becomes when -u names none.
#pragma once
#include "base/text_out.h"
#include "fence/account.h"

inline constexpr const char* kOwnUser = "_ddnsd";

// The ids a root start takes where there is no _ddnsd, as systemd's DynamicUser= picks
// them: a uid (and the gid of the same number) that no passwd or group line names, so that
// it owns no one's files and shares no process with anyone.
inline constexpr unsigned kFreeIdFirst = 61184;
inline constexpr unsigned kFreeIdLast = 65519;

// Finds _ddnsd (and its group) in the passwd file into out, its name into name, and returns
// 0. Where there is no such user, takes the first free id from a place in the range above
// fixed by the name _ddnsd (every start finds the same one, while the files stay as they
// are), puts its number into name, writes one warning to descriptor warn_fd, naming both
// ways out (create the user, or pass -u), and returns 0. Returns 1, after saying so, where
// no id of the range is free.
[[nodiscard]] int find_own_user(Account& out, TextOut& name, int warn_fd, const char* passwd_path = kPasswdPath,
                                const char* group_path = kGroupPath);
