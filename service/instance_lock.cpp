// Takes and reports the per-configuration lock that keeps a second daemon from posting.
#include "service/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "base/error_text.h"
#include "base/text.h"
#include "base/text_out.h"
#include "base/unique_fd.h"

namespace {

// A line of /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953186 0 EOF".
pid_t holder_in_line(std::string_view line, std::string_view file_id)
{
    const std::size_t at = line.find(file_id);
    if (line.find(" FLOCK ") == std::string_view::npos || at == std::string_view::npos || at == 0)
        return 0;
    // The pid is the word before the device and inode.
    std::string_view before = part(line, 0, at - 1);
    const std::size_t blank = before.rfind(' ');
    before.remove_prefix(blank == std::string_view::npos ? 0 : blank + 1);
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(before.data(), before.data() + before.size(), pid);
    return ec == std::errc{} && end == before.data() + before.size() && pid > 0 ? pid : 0;
}

int open_for_lock(const char* path)
{
    return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

}  // namespace

pid_t lock_holder(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return 0;
    // The device as /proc/locks writes it, then the inode, then the blank after it.
    std::array<char, 64> id{};
    TextOut id_text{id};
    id_text.text(" ").digits(major(st.st_dev), 16, 2).text(":").digits(minor(st.st_dev), 16, 2).text(":");
    id_text.digits(static_cast<unsigned long long>(st.st_ino), 10).text(" ");
    if (id_text.cut())
        return 0;
    const std::string_view file_id = part(id_text.view(), 1);

    const UniqueFd locks{::open("/proc/locks", O_RDONLY | O_CLOEXEC)};
    if (!locks)
        return 0;
    std::array<char, 4096> buf{};
    std::size_t kept = 0;
    for (;;) {
        const ssize_t got = ::read(locks.get(), buf.data() + kept, buf.size() - kept);
        if (got <= 0)
            return 0;
        std::string_view text{buf.data(), kept + static_cast<std::size_t>(got)};
        for (std::size_t nl; (nl = text.find('\n')) != std::string_view::npos; text.remove_prefix(nl + 1)) {
            if (const pid_t pid = holder_in_line(part(text, 0, nl), file_id))
                return pid;
        }
        // A line longer than the buffer is no lock line; drop it.
        kept = text.size() < buf.size() ? text.size() : 0;
        std::memmove(buf.data(), text.data(), kept);
    }
}

int lock_configuration(const char* path)
{
    const int fd = open_for_lock(path);
    if (fd < 0) {
        const int error = errno;
        std::array<char, kMessageSize> buf{};
        TextOut message{buf};
        put_error(message.text("ddnsd: cannot open ").text(path).text(": "), error).text("\n");
        (void)write_message(STDERR_FILENO, message);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    const int error = errno;
    if (error != EWOULDBLOCK) {
        std::array<char, kMessageSize> buf{};
        TextOut message{buf};
        put_error(message.text("ddnsd: warning: cannot lock ").text(path).text(" ("), error);
        message.text("): nothing keeps a second daemon from using it\n");
        (void)write_message(STDERR_FILENO, message);
        (void)::close(fd);
        return -2;
    }
    const pid_t holder = lock_holder(fd);
    std::array<char, kMessageSize> buf{};
    TextOut message{buf};
    message.text("ddnsd: a daemon already runs for ").text(path);
    if (holder > 0)
        message.text(" (pid ").number(holder).text(")");
    (void)write_message(STDERR_FILENO, message.text("\n"));
    (void)::close(fd);
    return -1;
}
