// Checks the hook program, every directory above it, and what the kernel runs for it (a
// script's interpreters, what env is told to run), on the descriptors that will be used:
// the program runs through the one that was checked, so nobody can swap it after.
#include "hook/hook_program.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/error_text.h"
#include "base/text.h"
#include "hook/script_line.h"

namespace {

// Interpreters in a row that are checked, env's program counted: about as many as the
// kernel itself runs, and more than any system needs.
constexpr int kMaxInterpreters = 4;
// Symbolic links on an interpreter's path; the kernel allows 40, a system needs a few.
constexpr int kMaxLinks = 8;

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
    std::string_view directory;  // the directory it concerns; empty: the file walked to
    const char* why = nullptr;
    int error = 0;
    [[nodiscard]] bool none() const { return why == nullptr && error == 0; }
};

// The path being walked; symbolic links followed rewrite it in place.
struct WalkPath {
    std::array<char, PATH_MAX> text{};
    std::size_t size = 0;
    [[nodiscard]] std::string_view view() const { return {text.data(), size}; }
};

// Puts the parts in path, one after the other (they may be views of path itself); false
// when they do not fit.
bool rewrite(WalkPath& path, std::string_view first, std::string_view second = {}, std::string_view third = {})
{
    std::array<char, PATH_MAX> joined{};
    std::size_t size = 0;
    for (const std::string_view piece : {first, second, third}) {
        if (piece.empty())
            continue; // an empty view may have no data at all, which memcpy may not take
        if (piece.size() >= joined.size() - size)
            return false;
        std::memcpy(joined.data() + size, piece.data(), piece.size());
        size += piece.size();
    }
    std::memcpy(path.text.data(), joined.data(), size);
    path.size = size;
    return true;
}

// The root directory, opened and checked as every directory on the way is.
Problem enter_root(UniqueFd& at, const HookTrust& trust)
{
    struct stat st {};
    at = UniqueFd{::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (!at || ::fstat(at.get(), &st) != 0)
        return {{}, nullptr, errno};
    return {"/", change_problem(st, trust)};
}

// Follows the symbolic link link, met as path's part [done, end): its target takes that
// part's place, walked on from the root or from the directory at that holds the link.
Problem follow(WalkPath& path, std::size_t& done, std::size_t end, int link, UniqueFd& at, const HookTrust& trust)
{
    std::array<char, PATH_MAX> target{};
    const ssize_t n = ::readlinkat(link, "", target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
        return {{}, nullptr, n < 0 ? errno : ENAMETOOLONG};
    const bool from_root = target[0] == '/';
    const std::size_t kept = from_root ? 0 : done;
    if (!rewrite(path, part(path.view(), 0, kept), {target.data(), static_cast<std::size_t>(n)}, part(path.view(), end)))
        return {{}, nullptr, ENAMETOOLONG};
    done = from_root ? 1 : kept;
    return from_root ? enter_root(at, trust) : Problem{};
}

// Walks path from /, each directory checked before anything in it is opened, so that
// nobody the check does not trust can have put what the walk ends at in its place. With
// links, symbolic links on the way are followed as execve follows them, their targets
// walked the same way: a link can only be changed by who may write its directory.
Problem open_walked(WalkPath& path, const HookTrust& trust, bool links, UniqueFd& out)
{
    if (path.size == 0 || path.text[0] != '/')
        return {{}, "not an absolute path"};
    UniqueFd at;
    if (const Problem root = enter_root(at, trust); !root.none())
        return root;
    std::size_t done = 1;  // the path's first byte past the directory checked last
    int followed = 0;
    struct stat st {};
    for (;;) {
        while (done < path.size && path.text[done] == '/')
            ++done;
        const std::size_t end = std::min(path.view().find('/', done), path.size);
        UniqueFd next{open_step(at.get(), part(path.view(), done, end - done), st)};
        if (!next)
            return {{}, nullptr, errno};
        if (links && S_ISLNK(st.st_mode)) {
            if (++followed > kMaxLinks)
                return {{}, nullptr, ELOOP};
            if (const Problem p = follow(path, done, end, next.get(), at, trust); !p.none())
                return p;
            continue;
        }
        if (end == path.size) {
            out = std::move(next);
            break;
        }
        if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
            return {{}, nullptr, ENOTDIR};
        if (const char* why = change_problem(st, trust); why != nullptr)
            return {part(path.view(), 0, end), why};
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
    // The kernel refuses to run it there: every run would end with status 127, unexplained.
    struct statvfs mount {};
    if (::fstatvfs(out.get(), &mount) == 0 && (mount.f_flag & ST_NOEXEC) != 0)
        return {{}, "on a file system mounted noexec"};
    // Root without capabilities still owns root's files: only Landlock keeps it out of them.
    if (trust.daemon_uid == 0 && !trust.landlocked)
        return {{}, "the daemon would keep root, which could change it; give -u USER"};
    return {};
}

// What is being checked, from the program down, for the message that says why not.
struct Chain {
    std::array<std::string_view, kMaxInterpreters + 1> names{};
    std::array<const char*, kMaxInterpreters + 1> roles{};
    int count = 0;
};

int refuse(TextOut& problem, const Chain& chain, const Problem& found)
{
    for (int i = 0; i < chain.count; ++i)
        problem.text(chain.roles[i]).text(chain.names[i]).text(": ");
    if (!found.directory.empty())
        problem.text("directory ").text(found.directory).text(" is ");
    if (found.why != nullptr)
        problem.text(found.why).text(found.error != 0 ? ": " : "");
    if (found.error != 0)
        put_error(problem, found.error);
    return 1;
}

// Reads the first bytes of the checked file through a descriptor of its own on the same
// file (the checked one is O_PATH, which reads nothing), never by its name again.
int read_head(int checked, ScriptHead& head)
{
    std::array<char, 32> name{};
    TextOut path{name};
    path.text("/proc/self/fd/").number(checked);
    const UniqueFd fd{::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
    if (!fd)
        return errno;
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::pread(fd.get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

int check_runs(int checked, const HookTrust& trust, Chain& chain, TextOut& problem);

// Puts name on the chain as role, opens it along its path (following symbolic links or not)
// into opened, and checks it and what it runs.
int open_checked(std::string_view name, const char* role, bool follow_links, const HookTrust& trust, Chain& chain,
                 UniqueFd& opened, TextOut& problem)
{
    chain.names[chain.count] = name;
    chain.roles[chain.count] = role;
    ++chain.count;
    WalkPath path;
    if (!rewrite(path, name))
        return refuse(problem, chain, {{}, nullptr, ENAMETOOLONG});
    if (const Problem found = open_walked(path, trust, follow_links, opened); !found.none())
        return refuse(problem, chain, found);
    return check_runs(opened.get(), trust, chain, problem);
}

// Opens and checks name as one the kernel or env runs for the file before, then what it runs.
int check_next(std::string_view name, const char* role, const HookTrust& trust, Chain& chain, TextOut& problem)
{
    UniqueFd opened;
    if (open_checked(name, role, true, trust, chain, opened, problem) != 0)
        return 1;
    --chain.count;
    return 0;
}

// env's program by a bare name is found on the hook's PATH, as env finds it: the first
// directory that has it decides.
int check_on_path(std::string_view name, const HookTrust& trust, Chain& chain, TextOut& problem)
{
    std::string_view dirs = part(std::string_view{kHookPathVariable}, 5);
    while (!dirs.empty()) {
        const std::size_t colon = std::min(dirs.find(':'), dirs.size());
        std::array<char, PATH_MAX> full{};
        TextOut candidate{full};
        candidate.text(part(dirs, 0, colon)).text("/").text(name);
        dirs = part(dirs, colon + 1);
        WalkPath path;
        UniqueFd opened;
        if (candidate.cut() || !rewrite(path, candidate.view()))
            continue;
        const Problem found = open_walked(path, trust, true, opened);
        if (found.why == nullptr && (found.error == ENOENT || found.error == ENOTDIR))
            continue;
        return check_next(candidate.view(), "env runs ", trust, chain, problem);
    }
    chain.names[chain.count] = name;
    chain.roles[chain.count] = "env runs ";
    ++chain.count;
    return refuse(problem, chain, {{}, "not found on the hook's PATH"});
}

// What the kernel runs for the checked file when it is a script, checked as the program
// is, down the chain; an ELF program runs itself.
int check_runs(int checked, const HookTrust& trust, Chain& chain, TextOut& problem)
{
    ScriptHead head{};
    // Unread, it could still be a script whose interpreter the kernel runs all the same.
    if (const int error = read_head(checked, head); error != 0)
        return refuse(problem, chain, {{}, "cannot be read to check what it runs", error});
    ScriptLine line;
    switch (read_script_line(head, line)) {
    case ScriptKind::not_script: return 0;
    case ScriptKind::unrunnable: return refuse(problem, chain, {{}, "its #! line names no interpreter"});
    case ScriptKind::script: break;
    }
    if (chain.count > kMaxInterpreters)
        return refuse(problem, chain, {{}, "a script for more than 4 interpreters in a row, which is not checked"});
    if (check_next(line.interpreter, "interpreter ", trust, chain, problem) != 0)
        return 1;
    const std::size_t slash = line.interpreter.rfind('/');
    if (part(line.interpreter, slash + 1) != "env")
        return 0;
    std::string_view program;
    if (!env_program(line.argument, program))
        return refuse(problem, chain, {{}, "env is given more than a program to run, which is not checked"});
    if (chain.count > kMaxInterpreters)
        return refuse(problem, chain, {{}, "a script for more than 4 interpreters in a row, which is not checked"});
    if (program.find('/') == std::string_view::npos)
        return check_on_path(program, trust, chain, problem);
    return check_next(program, "env runs ", trust, chain, problem);
}

}  // namespace

int open_hook_program(const char* program, const HookTrust& trust, UniqueFd& out, TextOut& problem)
{
    Chain chain;
    UniqueFd opened;
    // The program itself may be no symbolic link, nor pass one.
    if (open_checked(program, "", false, trust, chain, opened, problem) != 0)
        return 1;
    out = std::move(opened);
    return 0;
}

int check_hook_program(const char* program, const HookTrust& trust, TextOut& problem)
{
    UniqueFd opened;
    return open_hook_program(program, trust, opened, problem);
}
