// Checks the hook program on the file itself, as the daemon is about to trust it.
#include "hook/hook_program.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/error_text.h"
#include "base/unique_fd.h"

namespace {

// Why the file at program cannot be trusted, or null. The path's last step must not be a
// symbolic link: a link can be turned to another file by whoever owns its directory,
// whatever the file it names looks like, and the link's own mode says nothing. O_PATH opens
// the link itself, so the checks below see what execve will find there, not a target.
const char* why_not(const char* program, uid_t uid, int& error)
{
    if (program[0] != '/')
        return "not an absolute path";
    const UniqueFd fd{::open(program, O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        error = errno;
        return "";
    }
    if (S_ISLNK(st.st_mode))
        return "a symbolic link";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if ((st.st_mode & 0111) == 0)
        return "not executable";
    if ((st.st_mode & 022) != 0)
        return "writable by group or others";
    if (st.st_uid != 0 && st.st_uid != uid)
        return "owned by neither root nor the daemon's user";
    return nullptr;
}

}  // namespace

int check_hook_program(const char* program, uid_t uid, TextOut& problem)
{
    int error = 0;
    const char* why = why_not(program, uid, error);
    if (why == nullptr)
        return 0;
    problem.text(program).text(": ");
    if (error != 0)
        put_error(problem, error);
    else
        problem.text(why);
    return 1;
}
