// Connects, sends and receives, with limits the kernel enforces on the socket.
#include "update/connection.h"

#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>

namespace {

timespec now()
{
    timespec t{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// The socket's own time limits bound every blocking call, so no signal has to land at the
// right moment: an alarm that fires between two partial sends would otherwise be lost.
class Deadline {
public:
    explicit Deadline(int seconds) : end_(now()) { end_.tv_sec += seconds; }

    // Sets the socket's limit for option to the time left; false once none is left.
    [[nodiscard]] bool limit(int fd, int option) const
    {
        const timespec t = now();
        long long left_ns = (static_cast<long long>(end_.tv_sec) - t.tv_sec) * 1'000'000'000LL +
                            (end_.tv_nsec - t.tv_nsec);
        // A zero timeval means "no limit" to the kernel, so the last microsecond is not used.
        if (left_ns < 1000)
            return false;
        const timeval tv{static_cast<time_t>(left_ns / 1'000'000'000LL),
                         static_cast<suseconds_t>((left_ns % 1'000'000'000LL) / 1000)};
        return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
    }

private:
    timespec end_;
};

}  // namespace

int connect_within(int fd, const sockaddr_in& server, int seconds)
{
    const Deadline deadline{seconds};
    if (!deadline.limit(fd, SO_SNDTIMEO))
        return 1;
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 ? 0 : 1;
}

int send_within(int fd, std::string_view bytes, int seconds)
{
    const Deadline deadline{seconds};
    while (!bytes.empty()) {
        if (!deadline.limit(fd, SO_SNDTIMEO))
            return 1;
        // A peer that has gone away must give an error here, not a SIGPIPE that ends the daemon.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return 0;
}

ssize_t receive_within(int fd, std::span<char> buffer, int seconds)
{
    const Deadline deadline{seconds};
    if (!deadline.limit(fd, SO_RCVTIMEO))
        return -1;
    return ::recv(fd, buffer.data(), buffer.size(), MSG_WAITALL);
}
