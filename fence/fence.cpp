// Puts the daemon behind its fence: what it could do as root ends before its first cycle.
#include "fence/fence.h"

#include <unistd.h>

#include "base/capabilities.h"
#include "base/message.h"
#include "fence/landlock.h"
#include "fence/syscall_filter.h"
#include "fence/user_switch.h"

namespace {

int cannot_drop(int error)
{
    say(STDERR_FILENO, "ddnsd: cannot drop capabilities: ", ErrorText{error}, "\n");
    return 1;
}

}  // namespace

int fence_in(const Account* user)
{
    // The bounding set first: dropping from it takes CAP_SETPCAP, which the change of user
    // takes away.
    if (const int error = drop_capability_bounds(); error != 0)
        return cannot_drop(error);
    if (user != nullptr) {
        Message message;
        if (switch_user(*user, message.add("ddnsd: ").out()) != 0) {
            (void)message.add("\n").send(STDERR_FILENO);
            return 1;
        }
    }
    if (const int error = clear_capabilities(); error != 0)
        return cannot_drop(error);
    // A router's old kernel or qemu-user refuses Landlock or the filter: its updates matter
    // more. Landlock goes first, so that its calls need no place in the filter.
    const char* step = nullptr;
    if (const int error = restrict_reach(step); error != 0)
        say(STDERR_FILENO, "ddnsd: warning: no Landlock: ", step, ": ", ErrorText{error}, "\n");
    if (const int error = install_syscall_filter(step); error != 0)
        say(STDERR_FILENO, "ddnsd: warning: no system-call filter: ", step, ": ", ErrorText{error}, "\n");
    return 0;
}
