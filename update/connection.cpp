// Connects, sends and receives on a non-blocking socket, each step within its own deadline.
#include "update/connection.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/wait.h"

namespace {

// Every step waits in poll against its deadline, so a signal can neither cut a step short
// (the wait goes on with the time left) nor stretch it; only a stop ends it early.
bool make_non_blocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

int connect_within(int fd, const sockaddr_in& server, int seconds)
{
    const Deadline deadline{seconds};
    if (fd < 0 || !make_non_blocking(fd))
        return 1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0)
        return 0;
    if (errno != EINPROGRESS && errno != EINTR)
        return 1;
    if (wait_for_fd(fd, POLLOUT, deadline) != WaitResult::ready)
        return 1;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return 1;
    // A reset can only follow a connection that was made (a refused one gives ECONNREFUSED):
    // the connect succeeded, and the send that follows reports the broken connection.
    return error == 0 || error == ECONNRESET ? 0 : 1;
}

int send_within(int fd, std::string_view bytes, int seconds)
{
    const Deadline deadline{seconds};
    while (!bytes.empty()) {
        // A peer that takes the request piece by piece must still take it all in time.
        timespec left{};
        if (!deadline.left(left))
            return 1;
        // A peer that has gone away must give an error here, not a SIGPIPE that ends the daemon.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (!would_block(errno) || wait_for_fd(fd, POLLOUT, deadline) != WaitResult::ready)
            return 1;
    }
    return 0;
}

ssize_t receive_within(int fd, std::span<char> buffer, int seconds)
{
    const Deadline deadline{seconds};
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::recv(fd, buffer.data() + got, buffer.size() - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0)
            break;
        // As one receive that waits for all: bytes that came before an error are the answer.
        if (!would_block(errno))
            return got > 0 ? static_cast<ssize_t>(got) : -1;
        const WaitResult waited = wait_for_fd(fd, POLLIN, deadline);
        if (waited == WaitResult::ready)
            continue;
        // Out of time, what has arrived is the answer; a stop or a failed wait ends the step.
        if (waited == WaitResult::timed_out && got > 0)
            break;
        return -1;
    }
    return static_cast<ssize_t>(got);
}
