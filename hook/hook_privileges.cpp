// Leaves the hook process the daemon's user and nothing more, by prctl and capset, without
// libcap.
#include "hook/hook_privileges.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "base/ids.h"

namespace {

// A kernel newer than these headers may know more capabilities; it says EINVAL past its
// last one.
constexpr int kMostCapabilities = 64;

struct Sets {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

bool holds_setpcap()
{
    Sets sets;
    return ::syscall(SYS_capget, &sets.header, sets.data) == 0 &&
           (sets.data[CAP_TO_INDEX(CAP_SETPCAP)].effective & CAP_TO_MASK(CAP_SETPCAP)) != 0;
}

// No program the hook runs, set-user-ID root or not, can gain a capability past this.
int empty_bounding_set()
{
    for (int cap = 0; cap < kMostCapabilities; ++cap) {
        const int held = ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
        if (held < 0 && errno == EINVAL)
            break;
        if (held < 0)
            return errno;
        if (held == 1 && ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
            const int error = errno;
            return error == EPERM && !holds_setpcap() ? 0 : error;
        }
    }
    return 0;
}

int clear_sets()
{
    // Kernels before 4.3 have no ambient set (EINVAL).
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return errno;
    Sets sets;
    if (::syscall(SYS_capget, &sets.header, sets.data) != 0)
        return errno;
    bool any = false;
    for (const __user_cap_data_struct& d : sets.data)
        any = any || d.effective != 0 || d.permitted != 0 || d.inheritable != 0;
    // Nothing to give up: a service manager's filter may refuse capset itself.
    if (!any)
        return 0;
    Sets none;
    return ::syscall(SYS_capset, &none.header, none.data) == 0 ? 0 : errno;
}

}  // namespace

int give_up_privileges(uid_t uid, gid_t gid)
{
    // The bounding set first: dropping from it takes CAP_SETPCAP, which the change of user
    // takes away.
    if (const int error = empty_bounding_set(); error != 0)
        return error;
    if ((gid != ::getegid() || uid != ::geteuid()) && !drop_ids(uid, gid))
        return errno;
    return clear_sets();
}
