// The daemon's own system user: what a daemon started as root becomes when -u names none.
#pragma once
#include "base/text_out.h"
#include "fence/account.h"
#include "fence/id_map.h"

inline constexpr const char* kOwnUser = "_ddnsd";

// The ids a root start takes where there is no _ddnsd, as systemd's DynamicUser= picks
// them: a uid (and the gid of the same number) that no passwd or group line names, so that
// it owns no one's files and shares no process with anyone.
inline constexpr unsigned kFreeIdFirst = 61184;
inline constexpr unsigned kFreeIdLast = 65519;

// The files a free id is looked up in: the names taken, and the ids this user namespace has.
struct IdFiles {
    const char* passwd = kPasswdPath;
    const char* group = kGroupPath;
    const char* uid_map = kUidMapPath;
    const char* gid_map = kGidMapPath;
};

// Finds _ddnsd (and its group) in the passwd file into out, its name into name, and returns
// 0. Where there is no such user, takes the first free id (named by no passwd or group line,
// and mapped in this user namespace) from a place in the range above fixed by the name
// _ddnsd (every start finds the same one, while the files stay as they are), puts its number
// into name, writes one warning to descriptor warn_fd, naming both ways out (create the
// user, or pass -u), and returns 0. Returns 1, after saying so, where no id of the range is
// free. Returns 2, after a warning, in a user namespace that maps no id but 0: there root is
// the unprivileged user who made the namespace, and there is no other id to become.
[[nodiscard]] int find_own_user(Account& out, TextOut& name, int warn_fd, const IdFiles& files = {});
