// Switches the daemon to its user: groups first, while it still may, then the user ids.
#include "fence/user_switch.h"

#include <unistd.h>

#include <cerrno>

#include "base/error_text.h"
#include "base/ids.h"

namespace {

bool is_already(const Account& account)
{
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    return ::getresuid(&ruid, &euid, &suid) == 0 && ::getresgid(&rgid, &egid, &sgid) == 0 &&
           ruid == account.uid && euid == account.uid && suid == account.uid && rgid == account.gid &&
           egid == account.gid && sgid == account.gid;
}

int failed(TextOut& problem, const char* what)
{
    const int error = errno;
    put_error(problem.text(what).text(": "), error);
    return 1;
}

}  // namespace

int may_switch_to(const Account& account, TextOut& problem)
{
    if (::geteuid() == 0 || is_already(account))
        return 0;
    problem.text("only root can run the daemon as another user");
    return 1;
}

int switch_user(const Account& account, TextOut& problem)
{
    if (::geteuid() != 0)
        return may_switch_to(account, problem);
    if (!clear_groups())
        return failed(problem, "cannot drop the supplementary groups");
    if (!set_group_ids(account.gid))
        return failed(problem, "cannot change the group");
    if (!set_user_ids(account.uid))
        return failed(problem, "cannot change the user");
    // Told to become root, or a kernel or a set*id wrapper that kept a way back: refuse
    // to go on with root within reach.
    if (account.uid != 0 && regains_root()) {
        problem.text("root could be regained after the change of user");
        return 1;
    }
    if (!is_already(account)) {
        problem.text("the change of user did not take");
        return 1;
    }
    return 0;
}
