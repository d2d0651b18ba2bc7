// Checks the hook program, and every directory above it, on the descriptors that will be
// used: the program runs through the one that was checked, so nobody can swap it after.
#include "hook/hook_program.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/error_text.h"
#include "base/text.h"

namespace {

// Why nothing the fenced daemon runs as could ever change a file owned by owner, or null.
const char* owner_problem(uid_t owner, const HookTrust& trust)
{
    if (owner == 0)
        return nullptr;
    if (owner == trust.daemon_uid)
        return trust.never_root && trust.landlocked ? nullptr : "owned by the daemon's user, who could change it";
    return "not owned by root";
}

// Why a directory or the program, as st says, could be changed by another than root, or null.
const char* change_problem(const struct stat& st, const HookTrust& trust)
{
    if (S_ISLNK(st.st_mode))
        return "a symbolic link";
    // A sticky directory writable by all is no better: anyone may put a file there.
    if ((st.st_mode & 022) != 0)
        return "writable by group or others";
    return owner_problem(st.st_uid, trust);
}

// Opens name in the directory at, as itself: a symbolic link is opened as the link.
int open_step(int at, std::string_view name, struct stat& st)
{
    std::array<char, NAME_MAX + 1> step{};
    if (name.size() >= step.size()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(step.data(), name.data(), name.size());
    UniqueFd fd{::openat(at, step.data(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    return fd && ::fstat(fd.get(), &st) == 0 ? fd.release() : -1;
}

struct Problem {
    std::string_view directory;  // the directory it concerns; empty: the program
    const char* why = nullptr;
    int error = 0;
};

// Walks program's path from /, each directory checked before anything in it is opened, so
// that nobody the check does not trust can have put what the walk ends at in its place.
Problem open_checked(std::string_view program, const HookTrust& trust, UniqueFd& out)
{
    if (program.empty() || program[0] != '/')
        return {{}, "not an absolute path"};
    UniqueFd at{::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    struct stat st {};
    if (!at || ::fstat(at.get(), &st) != 0)
        return {{}, nullptr, errno};
    std::size_t done = 1;  // program's first byte past the directory checked last
    for (;;) {
        if (const char* why = change_problem(st, trust); why != nullptr)
            return {part(program, 0, done == 1 ? 1 : done - 1), why};
        while (done < program.size() && program[done] == '/')
            ++done;
        const std::size_t end = std::min(program.find('/', done), program.size());
        UniqueFd next{open_step(at.get(), part(program, done, end - done), st)};
        if (!next)
            return {{}, nullptr, errno};
        if (end == program.size()) {
            out = std::move(next);
            break;
        }
        if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
            return {{}, nullptr, ENOTDIR};
        at = std::move(next);
        done = end + 1;
    }
    if (S_ISLNK(st.st_mode))
        return {{}, "a symbolic link"};
    if (!S_ISREG(st.st_mode))
        return {{}, "not a regular file"};
    if ((st.st_mode & 0111) == 0)
        return {{}, "not executable"};
    if (const char* why = change_problem(st, trust); why != nullptr)
        return {{}, why};
    // Root without capabilities still owns root's files: only Landlock keeps it out of them.
    if (trust.daemon_uid == 0 && !trust.landlocked)
        return {{}, "the daemon would keep root, which could change it; give -u USER"};
    return {};
}

}  // namespace

int open_hook_program(const char* program, const HookTrust& trust, UniqueFd& out, TextOut& problem)
{
    UniqueFd opened;
    const Problem found = open_checked(program, trust, opened);
    if (found.why == nullptr && found.error == 0) {
        out = std::move(opened);
        return 0;
    }
    problem.text(program).text(": ");
    if (!found.directory.empty())
        problem.text("directory ").text(found.directory).text(" is ");
    if (found.error != 0)
        put_error(problem, found.error);
    else
        problem.text(found.why);
    return 1;
}

int check_hook_program(const char* program, const HookTrust& trust, TextOut& problem)
{
    UniqueFd opened;
    return open_hook_program(program, trust, opened, problem);
}
