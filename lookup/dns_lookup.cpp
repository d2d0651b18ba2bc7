#include "lookup/dns_lookup.h"

#include <arpa/inet.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <span>

#include "base/clock_read.h"
#include "base/unique_fd.h"
#include "base/wait.h"
#include "lookup/dns_message.h"
#include "lookup/dotted_address.h"
#include "lookup/hosts_file.h"
#include "lookup/resolver.h"

namespace {

constexpr std::uint16_t kDnsPort = 53;

// How one name fared. The search goes on after some of these and not after others, as the
// C library's does.
enum class Outcome {
    found,
    no_such_name,  // "no such name" or "no address": the next search domain may have it
    server_failed, // the last reply said SERVFAIL: the next search domain too
    no_answer,     // no server answered, or refused, or the name is too long to ask for:
                   // the name alone next
    answered,      // records, but no address: the search ends there, without one
};

// A server's socket address, IPv4 or IPv6, and its length.
struct ServerAddress {
    sockaddr_in6 six{};
    sockaddr_in four{};
    bool is_six = false;

    explicit ServerAddress(const NameServer& server) : is_six(server.family == AF_INET6)
    {
        four.sin_family = AF_INET;
        four.sin_port = htons(kDnsPort);
        std::memcpy(&four.sin_addr, server.bytes.data(), sizeof four.sin_addr);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(kDnsPort);
        std::memcpy(&six.sin6_addr, server.bytes.data(), sizeof six.sin6_addr);
        six.sin6_scope_id = server.scope;
    }
    [[nodiscard]] int family() const { return is_six ? AF_INET6 : AF_INET; }
    [[nodiscard]] const sockaddr* get() const
    {
        return is_six ? reinterpret_cast<const sockaddr*>(&six) : reinterpret_cast<const sockaddr*>(&four);
    }
    [[nodiscard]] socklen_t size() const { return is_six ? sizeof six : sizeof four; }
};

// A socket of type connected (or connecting) to server, or none.
UniqueFd connected(const ServerAddress& server, int type)
{
    UniqueFd fd{::socket(server.family(), type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (fd && ::connect(fd.get(), server.get(), server.size()) != 0 && errno != EINPROGRESS)
        fd.reset();
    return fd;
}

// A query id a spoofer cannot guess easily; the clock when the kernel has no randomness yet.
std::uint16_t random_id()
{
    std::uint16_t id = 0;
    if (::getrandom(&id, sizeof id, GRND_NONBLOCK) == sizeof id)
        return id;
    const timespec t = clock_now(CLOCK_MONOTONIC);
    return static_cast<std::uint16_t>(t.tv_nsec ^ t.tv_nsec >> 16);
}

// Sends or receives all of bytes over a stream socket by the deadline.
bool stream_all(int fd, std::span<unsigned char> bytes, bool sending, const Deadline& deadline)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (wait_for_fd(fd, sending ? POLLOUT : POLLIN, deadline) != WaitResult::ready)
            return false;
        const ssize_t n = sending ? ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                  : ::recv(fd, bytes.data() + done, bytes.size() - done, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The query over TCP, each message after its length in two bytes; the answer is read whole
// into in, which holds the longest there is. A server that took the connection is there and
// may still answer: as with glibc, which waits for it without any limit, only the lookup's
// own limit ends the wait. Reply::not_ours when no reply came (no connection, or it broke).
Reply ask_over_tcp(const ServerAddress& server, std::span<const unsigned char> query, std::span<unsigned char> in,
                   in_addr& address)
{
    const Deadline deadline{kLookupSeconds};
    const UniqueFd fd = connected(server, SOCK_STREAM);
    std::array<unsigned char, 2 + kUdpMessageSize> out{static_cast<unsigned char>(query.size() >> 8),
                                                       static_cast<unsigned char>(query.size())};
    std::copy(query.begin(), query.end(), out.begin() + 2);
    // A refused connection shows as an error on the first send.
    if (!fd || !stream_all(fd.get(), std::span(out).first(2 + query.size()), true, deadline))
        return Reply::not_ours;
    if (!stream_all(fd.get(), in.first(2), false, deadline))
        return Reply::not_ours;
    const std::size_t length = std::size_t{in[0]} << 8 | in[1];
    if (length > in.size() || !stream_all(fd.get(), in.first(length), false, deadline))
        return Reply::not_ours;
    const Reply reply = read_reply(in.first(length), query, address);
    // Truncated again, or not a reply at all: nothing more to be had from this server.
    return reply == Reply::truncated || reply == Reply::not_ours ? Reply::server_failed : reply;
}

// The query to one server over UDP, its reply awaited for timeout seconds and read whole
// into in; over TCP after a truncated reply. A refused port (an ICMP error on the connected
// socket) ends the wait.
Reply ask_over_udp(const ServerAddress& server, std::span<const unsigned char> query, int timeout,
                   std::span<unsigned char> in, in_addr& address)
{
    const UniqueFd fd = connected(server, SOCK_DGRAM);
    if (!fd || ::send(fd.get(), query.data(), query.size(), 0) != static_cast<ssize_t>(query.size()))
        return Reply::not_ours;
    const Deadline deadline{timeout};
    while (wait_for_fd(fd.get(), POLLIN, deadline) == WaitResult::ready) {
        const ssize_t n = ::recv(fd.get(), in.data(), in.size(), 0);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            break;
        const Reply r = read_reply(in.first(n > 0 ? static_cast<std::size_t>(n) : 0), query, address);
        if (r == Reply::truncated) {
            const Reply over_tcp = ask_over_tcp(server, query, in, address);
            return over_tcp == Reply::not_ours ? Reply::server_failed : over_tcp;
        }
        if (r != Reply::not_ours)
            return r;
    }
    return Reply::not_ours;  // nothing came
}

// One name (name.domain) from the servers in their order, the next one only when a server
// is silent or cannot answer (with use-vc: cannot be reached); all of them again, attempts
// times in all. The answer's buffer
// lives here, on the stack of the lookup's own process, and goes with it.
Outcome ask(const ResolverConfig& config, std::string_view name, std::string_view domain, in_addr& address)
{
    std::array<unsigned char, kUdpMessageSize> query{};
    const std::size_t query_size = build_query(query, name, domain, random_id());
    if (query_size == 0)
        return Outcome::no_answer;  // a name no server could hold: glibc's search stops there
    std::array<unsigned char, kMaxMessageSize> answer;  // only what arrives is read
    const std::span<const unsigned char> asked = std::span(query).first(query_size);
    Outcome outcome = Outcome::no_answer;
    for (int attempt = 0; attempt < config.attempts; ++attempt) {
        for (std::size_t i = 0; i < config.server_count; ++i) {
            const ServerAddress server(config.servers[i]);
            const Reply r = config.use_vc ? ask_over_tcp(server, asked, answer, address)
                                          : ask_over_udp(server, asked, config.timeout, answer, address);
            if (r == Reply::address)
                return Outcome::found;
            if (r == Reply::no_address)
                return Outcome::no_such_name;
            if (r == Reply::records_only)
                return Outcome::answered;
            if (config.use_vc) {
                // Over TCP from the start, a server's reply is its last word on the name,
                // SERVFAIL and REFUSED too: glibc asks no other server after it. A server that
                // cannot be reached is passed over.
                if (r != Reply::not_ours)
                    return r == Reply::servfail ? Outcome::server_failed : Outcome::no_answer;
                outcome = Outcome::no_answer;
                continue;
            }
            // The last failure says what the search does next.
            if (r == Reply::servfail || r == Reply::server_failed)
                outcome = r == Reply::servfail ? Outcome::server_failed : Outcome::no_answer;
        }
    }
    return outcome;
}

std::size_t dots_in(std::string_view name)
{
    std::size_t dots = 0;
    for (const char c : name)
        dots += c == '.' ? 1 : 0;
    return dots;
}

}  // namespace

bool ask_name_servers(const ResolverConfig& config, std::string_view name, in_addr& address)
{
    // As the C library searches: a name with enough dots alone first; then, unless it ends
    // with a dot, in each search domain (without one dot in front of it), on to the next after
    // "no such name", "no address" or SERVFAIL, and straight to the name alone after anything
    // else; last the name alone if it was not asked yet (an empty domain asks it too).
    const bool rooted = !name.empty() && name.back() == '.';
    bool alone_asked = rooted || dots_in(name) >= static_cast<std::size_t>(config.ndots);
    if (alone_asked) {
        const Outcome outcome = ask(config, name, {}, address);
        if (outcome == Outcome::found)
            return true;
        if (rooted || outcome == Outcome::answered)
            return false;
    }
    std::string_view domains = config.search_list();
    for (std::string_view domain = next_domain(domains); !domain.empty(); domain = next_domain(domains)) {
        if (domain.front() == '.')
            domain.remove_prefix(1);
        alone_asked = alone_asked || domain.empty();
        const Outcome outcome = ask(config, name, domain, address);
        if (outcome == Outcome::found)
            return true;
        if (outcome == Outcome::answered)
            return false;
        if (outcome == Outcome::no_answer)
            break;
    }
    return !alone_asked && ask(config, name, {}, address) == Outcome::found;
}

bool look_up_name(std::string_view name, in_addr& address)
{
    return parse_dotted(name, address) || find_in_hosts("/etc/hosts", name, address) ||
           ask_name_servers(read_resolv_conf("/etc/resolv.conf"), name, address);
}
