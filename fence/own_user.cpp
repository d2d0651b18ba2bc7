// Finds the daemon's own system user, or says why a root daemon keeps root.
#include "fence/own_user.h"

#include <array>

#include "base/text_out.h"

int find_own_user(Account& out, int warn_fd, const char* passwd_path)
{
    std::array<char, kMessageSize> buf{};
    TextOut ignored{buf};
    if (find_account(kOwnUser, out, ignored, passwd_path) == 0)
        return 0;
    TextOut message{buf};
    message.text("ddnsd: warning: no user ")
        .text(kOwnUser)
        .text(": the daemon keeps root; create the system user (installing the package makes it) "
              "or name one with -u (-u root keeps root on purpose)\n");
    (void)write_message(warn_fd, message);
    return 1;
}
