// Puts the daemon behind its fence: what it could do as root ends before its first cycle.
#include "fence/fence.h"

#include <unistd.h>

#include <array>

#include "base/error_text.h"
#include "base/text_out.h"
#include "base/capabilities.h"
#include "fence/landlock.h"
#include "fence/syscall_filter.h"
#include "fence/user_switch.h"

namespace {

int say(const char* what, int error)
{
    std::array<char, kMessageSize> buf{};
    TextOut message{buf};
    put_error(message.text("ddnsd: ").text(what), error).text("\n");
    (void)write_message(STDERR_FILENO, message);
    return 1;
}

}  // namespace

int fence_in(const Account* user)
{
    // The bounding set first: dropping from it takes CAP_SETPCAP, which the change of user
    // takes away.
    if (const int error = drop_capability_bounds(); error != 0)
        return say("cannot drop capabilities: ", error);
    if (user != nullptr) {
        std::array<char, kMessageSize> buf{};
        TextOut message{buf};
        if (switch_user(*user, message.text("ddnsd: ")) != 0) {
            (void)write_message(STDERR_FILENO, message.text("\n"));
            return 1;
        }
    }
    if (const int error = clear_capabilities(); error != 0)
        return say("cannot drop capabilities: ", error);
    // A router's old kernel or qemu-user refuses Landlock or the filter: its updates matter
    // more. Landlock goes first, so that its calls need no place in the filter.
    const char* step = nullptr;
    if (const int error = restrict_reach(step); error != 0) {
        std::array<char, kMessageSize> buf{};
        TextOut message{buf};
        put_error(message.text("ddnsd: warning: no Landlock: ").text(step).text(": "), error).text("\n");
        (void)write_message(STDERR_FILENO, message);
    }
    if (const int error = install_syscall_filter(step); error != 0) {
        std::array<char, kMessageSize> buf{};
        TextOut message{buf};
        put_error(message.text("ddnsd: warning: no system-call filter: ").text(step).text(": "), error).text("\n");
        (void)write_message(STDERR_FILENO, message);
    }
    return 0;
}
