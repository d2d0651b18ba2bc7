// The user and group that -u names, found without NSS: the daemon reads /etc/passwd and
// /etc/group itself, so the static builds need no C library plug-ins.
#pragma once
#include <sys/types.h>

#include "base/text_out.h"

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

inline constexpr const char* kPasswdPath = "/etc/passwd";
inline constexpr const char* kGroupPath = "/etc/group";

// Reads "USER[:GROUP]": each a name or a number. A user without a group takes the user's
// own group from the passwd file (a number that no line names takes its own number).
// Returns 0, or 1 with the reason, naming what was not found, in problem.
[[nodiscard]] int find_account(const char* form, Account& out, TextOut& problem,
                               const char* passwd_path = kPasswdPath, const char* group_path = kGroupPath);

// Whether a line of the passwd or group file at path has id as its id.
[[nodiscard]] bool id_is_named(const char* path, unsigned id);
