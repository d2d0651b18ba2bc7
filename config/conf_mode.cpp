// Checks the permissions of the configuration file before the daemon detaches from its terminal.
#include "config/conf_mode.h"

#include <sys/stat.h>

#include "base/message.h"

namespace {
// Read or write for group or others; execute bits give nobody the password.
constexpr mode_t kOpenToOthers = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
}  // namespace

int warn_about_conf_mode(const char* path, int out, gid_t own_group)
{
    struct stat st {};
    if (::stat(path, &st) != 0 || (st.st_mode & kOpenToOthers) == 0)
        return 0;
    if ((st.st_mode & kOpenToOthers) == S_IRGRP && own_group != static_cast<gid_t>(-1) && st.st_gid == own_group)
        return 0;
    say(out, "ddnsd: warning: ", path, " has mode ", Octal{st.st_mode & 07777, 4},
        ": users other than its owner can read or change it, and it holds the account "
        "password; fix it with: chmod 600 ",
        path, "\n");
    return 1;
}
