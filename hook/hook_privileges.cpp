// Leaves the hook process the daemon's user and nothing more.
#include "hook/hook_privileges.h"

#include <unistd.h>

#include <cerrno>

#include "base/capabilities.h"
#include "base/ids.h"

int give_up_privileges(uid_t uid, gid_t gid)
{
    // The bounding set first: dropping from it takes CAP_SETPCAP, which the change of user
    // takes away.
    if (const int error = drop_capability_bounds(); error != 0)
        return error;
    if ((gid != ::getegid() || uid != ::geteuid()) && !drop_ids(uid, gid))
        return errno;
    return clear_capabilities();
}
