// Reads the kernel's list of Unix sockets (NETLINK_SOCK_DIAG, unix_diag) for the names and
// owners of those that hold a lock's names. Netlink speaks the host's byte order.
#include "service/lock_holders.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "base/unique_fd.h"

namespace {

// The kernel's documented ABI (linux/sock_diag.h, linux/unix_diag.h), written out here: the
// C libraries' headers of older systems stop short of the owner's uid.
constexpr int kNetlinkSockDiag = 4;
constexpr std::uint16_t kSockDiagByFamily = 20;
constexpr std::uint32_t kShowName = 0x00000001;
constexpr std::uint32_t kShowUid = 0x00000040;
constexpr std::uint16_t kAttrName = 0;
constexpr std::uint16_t kAttrUid = 7;

struct UnixDiagRequest {
    std::uint8_t family;
    std::uint8_t protocol;
    std::uint16_t pad;
    std::uint32_t states;
    std::uint32_t inode;
    std::uint32_t show;
    std::uint32_t cookie[2];
};

struct UnixDiagMessage {
    std::uint8_t family;
    std::uint8_t type;
    std::uint8_t state;
    std::uint8_t pad;
    std::uint32_t inode;
    std::uint32_t cookie[2];
};

struct Attribute {
    std::uint16_t length;
    std::uint16_t type;
};

constexpr std::uint32_t kSequence = 1;
// A machine with more sockets than this many full reads is not one a start waits for.
constexpr int kMostReads = 4096;
constexpr timeval kReadLimit{2, 0};

constexpr std::size_t align4(std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); }

struct Search {
    std::string_view name;
    const LockPeers& peers;
    std::uint32_t skip;
    LockHolder& holder;
    bool& name_taken;
};

// One socket's entry: its name and owner from the attributes after the fixed part. false:
// the kernel did not say the owner.
bool read_entry(std::span<const char> entry, const Search& search)
{
    UnixDiagMessage message{};
    if (entry.size() < sizeof message)
        return true;
    std::memcpy(&message, entry.data(), sizeof message);
    std::string_view name;
    bool has_name = false;
    bool has_uid = false;
    std::uint32_t uid = 0;
    for (std::size_t at = align4(sizeof message); at + sizeof(Attribute) <= entry.size();) {
        Attribute attribute{};
        std::memcpy(&attribute, entry.data() + at, sizeof attribute);
        if (attribute.length < sizeof attribute || attribute.length > entry.size() - at)
            break;
        const char* payload = entry.data() + at + sizeof attribute;
        const std::size_t size = attribute.length - sizeof attribute;
        if (attribute.type == kAttrName && size >= 1 && payload[0] == '\0') {
            name = std::string_view{payload + 1, size - 1};
            has_name = true;
        } else if (attribute.type == kAttrUid && size >= sizeof uid) {
            std::memcpy(&uid, payload, sizeof uid);
            has_uid = true;
        }
        at += align4(attribute.length);
    }
    if (!has_uid)
        return false;
    if (!has_name || !name.starts_with(search.name))
        return true;
    const bool exact = name.size() == search.name.size();
    if (exact)
        search.name_taken = true;
    if (!(exact || name[search.name.size()] == '/') || message.inode == search.skip ||
        !is_daemon_user(static_cast<uid_t>(uid), search.peers) || name.size() > search.holder.name.size())
        return true;
    search.holder.found = true;
    search.holder.uid = static_cast<uid_t>(uid);
    search.holder.inode = message.inode;
    std::memcpy(search.holder.name.data(), name.data(), name.size());
    search.holder.name_size = name.size();
    return true;
}

// The messages of one read; 1 when the list goes on, 0 at its end, or -errno.
int read_messages(std::span<const char> bytes, const Search& search)
{
    while (bytes.size() >= sizeof(nlmsghdr)) {
        nlmsghdr header{};
        std::memcpy(&header, bytes.data(), sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > bytes.size())
            return -EPROTO;
        const std::span<const char> body = bytes.subspan(sizeof header, header.nlmsg_len - sizeof header);
        if (header.nlmsg_seq == kSequence) {
            if (header.nlmsg_type == NLMSG_DONE)
                return 0;
            if (header.nlmsg_type == NLMSG_ERROR) {
                int error = EPROTO;
                if (body.size() >= sizeof error)
                    std::memcpy(&error, body.data(), sizeof error);
                return error < 0 ? error : -EPROTO;
            }
            if (header.nlmsg_type == kSockDiagByFamily && !read_entry(body, search))
                return -EOPNOTSUPP;
        }
        bytes = bytes.subspan(std::min<std::size_t>(align4(header.nlmsg_len), bytes.size()));
    }
    return 1;
}

}  // namespace

bool is_daemon_user(uid_t uid, const LockPeers& peers)
{
    return uid == 0 || uid == ::geteuid() || uid == peers.uids[0] || uid == peers.uids[1];
}

int find_lock_holder(std::string_view name, const LockPeers& peers, std::uint32_t skip, LockHolder& holder,
                     bool& name_taken)
{
    holder = LockHolder{};
    name_taken = false;
    const UniqueFd fd{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, kNetlinkSockDiag)};
    if (!fd)
        return errno;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &kReadLimit, sizeof kReadLimit) != 0)
        return errno;
    struct {
        nlmsghdr header;
        UnixDiagRequest request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = kSockDiagByFamily;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.header.nlmsg_seq = kSequence;
    ask.request.family = AF_UNIX;
    ask.request.states = ~0U;  // bound and not listening holds a name too
    ask.request.show = kShowName | kShowUid;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
        return errno;
    const Search search{name, peers, skip, holder, name_taken};
    alignas(nlmsghdr) std::array<char, 16384> buffer{};
    for (int reads = 0; reads < kMostReads; ++reads) {
        const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        const int more = read_messages(std::span<const char>{buffer.data(), static_cast<std::size_t>(n)}, search);
        if (more <= 0)
            return -more;
    }
    return EOVERFLOW;
}
