// Gives up root for good: no supplementary groups, then the group, then the user.
#pragma once
#include <sys/types.h>

// Each step by the system call itself; false (errno set) when it fails. Only for a process
// of one thread: the other threads would keep their ids.
[[nodiscard]] bool clear_groups();
[[nodiscard]] bool set_group_ids(gid_t gid);
[[nodiscard]] bool set_user_ids(uid_t uid);
// Whether setuid(0) succeeds: after a change of user, a way back to root.
[[nodiscard]] bool regains_root();

// Sets every group id to gid and every user id to uid, with no supplementary groups left;
// false (errno set) when one of the steps fails, and the process must then not go on.
[[nodiscard]] bool drop_ids(uid_t uid, gid_t gid);
