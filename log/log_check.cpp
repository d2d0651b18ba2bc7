// Checks, before detaching, that the activity log can take the daemon's records.
#include "log/log_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/message.h"
#include "base/unique_fd.h"

namespace {

// Why no record could be written at path, or null when they can. The same open as the
// daemon's own, without creating the file: a missing log is fine if its directory takes it.
const char* log_problem(const char* path)
{
    const UniqueFd fd{::open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)};
    if (!fd) {
        switch (errno) {
        case ELOOP: return "is a symbolic link";
        case EISDIR: return "is a directory";
        case ENXIO: return "is not a regular file";
        case EACCES:
        case EPERM:
        case EROFS: return "is not writable";
        case ENOENT: break;
        default: return "cannot be opened";
        }
        std::array<char, 4096> dir{};
        const char* slash = std::strrchr(path, '/');
        const std::size_t len = slash == nullptr ? 1 : (slash == path ? 1 : static_cast<std::size_t>(slash - path));
        if (len >= dir.size())
            return nullptr;
        std::memcpy(dir.data(), slash == nullptr ? "." : path, len);
        if (::faccessat(AT_FDCWD, dir.data(), W_OK | X_OK, AT_EACCESS) != 0)
            return errno == ENOENT ? "cannot be created: its directory does not exist"
                                   : "cannot be created in its directory";
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return "cannot be opened";
    if (!S_ISREG(st.st_mode))
        return "is not a regular file";
    if (st.st_nlink != 1)
        return "has more than one link";
    return nullptr;
}

}  // namespace

int warn_about_log(const char* path, int out, LogLook look)
{
    const char* found = log_problem(path);
    if (found == nullptr)
        return 0;
    const std::string_view problem{found};
    Message message;
    message.add("ddnsd: warning: the log ", path, " ");
    // The check tried nothing, so it says what a start would meet, not what happened.
    constexpr std::string_view cannot = "cannot ";
    if (look == LogLook::check && problem.starts_with(cannot)) {
        std::string_view rest = problem;
        rest.remove_prefix(cannot.size());
        message.add("could not ", rest, ": a daemon's records would be lost\n");
    } else if (look == LogLook::check) {
        message.add(problem, ": a daemon's records would be lost\n");
    } else {
        message.add(problem, ": its records will be lost\n");
    }
    (void)message.send(out);
    return 1;
}
