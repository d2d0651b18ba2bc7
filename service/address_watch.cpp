// Hears from the kernel when an IPv4 address or the default route of this machine changes.
#include "service/address_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/message.h"
#include "base/text_out.h"
#include "base/unique_fd.h"

namespace {

// A notice of one address or route takes about a hundred bytes; a longer datagram is cut and
// counts as a change all the same.
constexpr std::size_t kDatagramSize = 1024;
// Datagrams read at one wake-up; what is left wakes the pause again.
constexpr int kMostAtOnce = 64;
// The loopback device is the first of every network namespace.
constexpr int kLoopbackIndex = 1;

template <class T>
bool read_at(std::span<const unsigned char> bytes, std::size_t at, T& out)
{
    if (at > bytes.size() || bytes.size() - at < sizeof(T))
        return false;
    std::memcpy(&out, bytes.data() + at, sizeof(T));
    return true;
}

// Whether one message, its header at at, is a change that counts.
bool counts(std::span<const unsigned char> datagram, std::size_t at, const nlmsghdr& header)
{
    const std::span<const unsigned char> body = datagram.subspan(at + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
    switch (header.nlmsg_type) {
    case RTM_NEWADDR:
    case RTM_DELADDR: {
        ifaddrmsg address{};
        // An address of host scope (127.0.0.1) is never the way out.
        return read_at(body, 0, address) && address.ifa_family == AF_INET && address.ifa_index != kLoopbackIndex &&
               address.ifa_scope != RT_SCOPE_HOST;
    }
    case RTM_NEWROUTE:
    case RTM_DELROUTE: {
        rtmsg route{};
        return read_at(body, 0, route) && route.rtm_family == AF_INET && route.rtm_table == RT_TABLE_MAIN &&
               route.rtm_dst_len == 0;
    }
    default: return false;
    }
}

}  // namespace

int open_address_watch()
{
    UniqueFd fd{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE)};
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (fd && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0)
        return fd.release();
    const int error = errno;
    say(STDERR_FILENO, "ddnsd: warning: cannot watch the addresses: ", ErrorText{error},
        "; the next cycle waits out the pause\n");
    return -1;
}

bool holds_address_change(std::span<const unsigned char> datagram)
{
    nlmsghdr header{};
    for (std::size_t at = 0; read_at(datagram, at, header); at += NLMSG_ALIGN(header.nlmsg_len)) {
        if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > datagram.size() - at)
            return false;
        if (counts(datagram, at, header))
            return true;
    }
    return false;
}

WatchNews read_address_watch(int fd)
{
    std::array<unsigned char, kDatagramSize> buf{};
    WatchNews news = WatchNews::none;
    for (int i = 0; i < kMostAtOnce; ++i) {
        sockaddr_nl from{};
        socklen_t size = sizeof from;
        // MSG_TRUNC: the length of a datagram longer than the buffer, not of what was kept.
        const ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return news;
        // The kernel had more to say than the socket could hold: something changed.
        if (n < 0 && errno == ENOBUFS) {
            news = WatchNews::change;
            continue;
        }
        if (n < 0 && errno != EINTR)
            return WatchNews::broken;
        // Only the kernel speaks for the addresses; root's processes could send here too.
        if (n < 0 || from.nl_pid != 0)
            continue;
        const bool cut = static_cast<std::size_t>(n) > buf.size();
        if (cut || holds_address_change(std::span<const unsigned char>(buf.data(), static_cast<std::size_t>(n))))
            news = WatchNews::change;
    }
    return news;
}
