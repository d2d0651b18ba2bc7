// Empties the capability sets with prctl and capset, without libcap.
#include "base/capabilities.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The kernel says EINVAL for the first number past its last capability; a newer kernel may
// know more than the headers this was built with, so the count is its, not ours. Every
// kernel with a bounding set knows those up to CAP_MAC_ADMIN: EINVAL before that is a fault.
constexpr int kMostCapabilities = 64;
constexpr int kCapabilitiesEveryKernelKnows = CAP_MAC_ADMIN + 1;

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

}  // namespace

int drop_capability_bounds()
{
    for (int cap = 0; cap < kMostCapabilities; ++cap) {
        const int held = ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
        if (held < 0 && errno == EINVAL && cap >= kCapabilitiesEveryKernelKnows)
            break;
        if (held < 0)
            return errno;
        if (held == 0)
            continue;
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
            const int error = errno;
            if (error == EPERM && !holds_setpcap())
                break;
            return error;
        }
    }
    // Kernels before 4.3 have no ambient set (EINVAL); where there is one, emptying the
    // permitted set empties it as well.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return errno;
    return 0;
}

int clear_capabilities()
{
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
