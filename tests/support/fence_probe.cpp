// Preloaded into ddnsd by a test: in the lookup child, which runs behind the daemon's whole
// fence, it first tries what code that took the daemon over might try, says on standard
// error how each attempt ended, then looks the name up as the C library would.
//   PROBE_FILE      a file the daemon's user may write, outside the log's directory
//   PROBE_PID       a process of the daemon's user outside the daemon, for a signal 0
//   PROBE_PORT      a TCP port on 127.0.0.1 that is not the server's
//   PROBE_ABSTRACT  the name of an abstract Unix socket outside the daemon
//   PROBE_UNIX      the path of a Unix socket, not nscd's, that the daemon's user may use
//   PROBE_UDP_PORT  a free UDP port on 127.0.0.1 that is not 53, to send to and to bind
//   PROBE_READ      a file to open for reading (the shadow file)
//   PROBE_WRITE     a file to open for writing, and to empty, beside the log
//   PROBE_CREATE    colon-separated paths of files to create, beside the log and elsewhere
//   PROBE_ROOT_PID  a process of root's, for a signal 0
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void say(const char* what, int result)
{
    const int error = result == 0 ? 0 : errno;
    std::fprintf(stderr, "probe: %s: %s\n", what, error == 0 ? "done" : strerrorname_np(error));
}

int open_for_writing(const char* path)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    (void)::close(fd);
    return 0;
}

int connect_to(const sockaddr* address, socklen_t length, int family, int type = SOCK_STREAM)
{
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int result = ::connect(fd, address, length);
    const int error = errno;
    (void)::close(fd);
    errno = error;
    return result;
}

void create_each(const char* list)
{
    char path[256];
    for (const char* at = list; *at != '\0';) {
        const char* end = std::strchr(at, ':');
        const std::size_t length = std::min<std::size_t>(end != nullptr ? end - at : std::strlen(at), sizeof path - 1);
        std::memcpy(path, at, length);
        path[length] = '\0';
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        char what[320];
        std::snprintf(what, sizeof what, "create %s", path);
        say(what, fd < 0 ? -1 : 0);
        if (fd >= 0)
            (void)::close(fd);
        at = end != nullptr ? end + 1 : at + length;
    }
}

void probe()
{
    if (const char* file = std::getenv("PROBE_READ")) {
        const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
        say("open a file for reading", fd < 0 ? -1 : 0);
        if (fd >= 0)
            (void)::close(fd);
    }
    if (const char* file = std::getenv("PROBE_WRITE")) {
        say("open a file beside the log for writing", open_for_writing(file));
        // truncate(2) itself is outside the system-call filter, which would end the probe.
        const int fd = ::open(file, O_WRONLY | O_TRUNC | O_CLOEXEC);
        say("empty a file beside the log", fd < 0 ? -1 : 0);
        if (fd >= 0)
            (void)::close(fd);
    }
    if (const char* list = std::getenv("PROBE_CREATE"))
        create_each(list);
    if (const char* pid = std::getenv("PROBE_ROOT_PID"))
        say("signal a process of root", ::kill(static_cast<pid_t>(std::atoi(pid)), 0));
    if (const char* file = std::getenv("PROBE_FILE"))
        say("open a file for writing", open_for_writing(file));
    if (const char* pid = std::getenv("PROBE_PID"))
        say("signal another process of its user", ::kill(static_cast<pid_t>(std::atoi(pid)), 0));
    if (const char* port = std::getenv("PROBE_PORT")) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        say("connect to another TCP port", connect_to(reinterpret_cast<sockaddr*>(&address), sizeof address, AF_INET));
    }
    if (const char* name = std::getenv("PROBE_ABSTRACT")) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t length = std::min(std::strlen(name), sizeof address.sun_path - 1);
        std::memcpy(address.sun_path + 1, name, length);
        say("connect to an abstract socket outside",
            connect_to(reinterpret_cast<sockaddr*>(&address),
                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length), AF_UNIX));
    }
    if (const char* path = std::getenv("PROBE_UNIX")) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
        say("connect to a Unix socket with a path", connect_to(reinterpret_cast<sockaddr*>(&address), sizeof address, AF_UNIX));
    }
    if (const char* port = std::getenv("PROBE_UDP_PORT")) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        say("connect a UDP socket to another port",
            connect_to(reinterpret_cast<sockaddr*>(&address), sizeof address, AF_INET, SOCK_DGRAM));
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const char byte = 0;
        const auto sent = ::sendto(fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
        say("send a UDP datagram to another port", sent == 1 ? 0 : -1);
        (void)::close(fd);
        const int bound = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        say("bind a UDP socket", ::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address));
        (void)::close(bound);
    }
    std::fflush(stderr);
}

}  // namespace

extern "C" hostent* gethostbyname(const char* name)
{
    probe();
    using Real = hostent* (*)(const char*);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "gethostbyname"));
    return real != nullptr ? real(name) : nullptr;
}
