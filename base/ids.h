// Gives up root for good: no supplementary groups, then the group, then the user.
#pragma once
#include <sys/types.h>

// Sets every group id to gid and every user id to uid, with no supplementary groups left;
// false (errno set) when one of the steps fails, and the process must then not go on.
// Only for a process of one thread: the other threads would keep their ids.
[[nodiscard]] bool drop_ids(uid_t uid, gid_t gid);
