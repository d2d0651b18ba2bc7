// Finds the daemon's own system user, or says why a root daemon keeps root.
#include "fence/own_user.h"

#include "base/message.h"

int find_own_user(Account& out, int warn_fd, const char* passwd_path)
{
    Message ignored;
    if (find_account(kOwnUser, out, ignored.out(), passwd_path) == 0)
        return 0;
    say(warn_fd, "ddnsd: warning: no user ", kOwnUser,
        ": the daemon keeps root; create the system user (installing the package makes it) "
        "or name one with -u (-u root keeps root on purpose)\n");
    return 1;
}
