// Gives up root by the system calls themselves. musl's setgroups, setresgid and setresuid
// make every thread of the process take the ids (about a kilobyte of code that stops each
// one in turn); the processes that call this have one thread, where the system call alone
// does the whole job.
#include "base/ids.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// 32-bit ARM's original calls take 16-bit ids; its 32-bit ones have their own numbers.
#ifdef SYS_setgroups32
constexpr long kSetGroups = SYS_setgroups32;
constexpr long kSetResGid = SYS_setresgid32;
constexpr long kSetResUid = SYS_setresuid32;
constexpr long kSetUid = SYS_setuid32;
#else
constexpr long kSetGroups = SYS_setgroups;
constexpr long kSetResGid = SYS_setresgid;
constexpr long kSetResUid = SYS_setresuid;
constexpr long kSetUid = SYS_setuid;
#endif

}  // namespace

bool clear_groups() { return ::syscall(kSetGroups, 0L, 0L) == 0; }

bool set_group_ids(gid_t gid)
{
    const long g = gid;
    return ::syscall(kSetResGid, g, g, g) == 0;
}

bool set_user_ids(uid_t uid)
{
    const long u = uid;
    return ::syscall(kSetResUid, u, u, u) == 0;
}

bool regains_root() { return ::syscall(kSetUid, 0L) == 0; }

bool drop_ids(uid_t uid, gid_t gid) { return clear_groups() && set_group_ids(gid) && set_user_ids(uid); }
