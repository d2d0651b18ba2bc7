#include "lookup/dns_lookup.h"

#include <arpa/inet.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>

#include "base/unique_fd.h"
#include "base/wait.h"
#include "lookup/dns_message.h"
#include "lookup/dotted_address.h"
#include "base/file_lines.h"
#include "lookup/hosts_file.h"
#include "lookup/resolver.h"

namespace {

constexpr std::uint16_t kDnsPort = 53;

enum class Outcome { found, no_such_name, no_answer };

sockaddr_in server_address(in_addr server)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDnsPort);
    to.sin_addr = server;
    return to;
}

// A query id a spoofer cannot guess easily; the clock when the kernel has no randomness yet.
std::uint16_t random_id()
{
    std::uint16_t id = 0;
    if (::getrandom(&id, sizeof id, GRND_NONBLOCK) == sizeof id)
        return id;
    timespec t{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &t);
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

// The query again over TCP, each message after its length in two bytes. A server that took
// the connection is there and may still answer: as with glibc, which waits for it without
// any limit, only the lookup's own limit ends the wait.
Reply ask_over_tcp(in_addr server, std::span<const unsigned char> query, in_addr& address)
{
    const Deadline deadline{kLookupSeconds};
    const UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    const sockaddr_in to = server_address(server);
    if (!fd || (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
                errno != EINPROGRESS))
        return Reply::server_failed;
    std::array<unsigned char, 2 + kUdpMessageSize> out{static_cast<unsigned char>(query.size() >> 8),
                                                       static_cast<unsigned char>(query.size())};
    std::copy(query.begin(), query.end(), out.begin() + 2);
    // A refused connection shows as an error on the first send.
    if (!stream_all(fd.get(), std::span(out).first(2 + query.size()), true, deadline))
        return Reply::server_failed;
    std::array<unsigned char, kTcpMessageSize> in{};
    if (!stream_all(fd.get(), std::span(in).first(2), false, deadline))
        return Reply::server_failed;
    const std::size_t length = std::size_t{in[0]} << 8 | in[1];
    if (length > in.size() || !stream_all(fd.get(), std::span(in).first(length), false, deadline))
        return Reply::server_failed;
    const Reply reply = read_reply(std::span(in).first(length), query, address);
    // Truncated again, or not a reply at all: nothing more to be had from this server.
    return reply == Reply::truncated || reply == Reply::not_ours ? Reply::server_failed : reply;
}

// Which of the servers sent from, or -1 for none.
int sender(const ResolverConfig& config, const sockaddr_in& from)
{
    for (std::size_t i = 0; i < config.server_count; ++i)
        if (from.sin_family == AF_INET && from.sin_port == htons(kDnsPort) &&
            from.sin_addr.s_addr == config.servers[i].s_addr)
            return static_cast<int>(i);
    return -1;
}

// One name (name.domain) from every server at once over one UDP socket.
Outcome ask(const ResolverConfig& config, std::string_view name, std::string_view domain, in_addr& address)
{
    std::array<unsigned char, kUdpMessageSize> query{};
    const std::size_t query_size = build_query(query, name, domain, random_id());
    const UniqueFd fd{::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (query_size == 0)
        return Outcome::no_such_name;  // a name no server could hold
    if (!fd)
        return Outcome::no_answer;
    const std::span<const unsigned char> asked = std::span(query).first(query_size);
    std::array<bool, 3> failed{};  // the servers that said they cannot answer
    std::size_t failures = 0;
    for (int attempt = 0; attempt < config.attempts; ++attempt) {
        for (std::size_t i = 0; i < config.server_count; ++i) {
            const sockaddr_in to = server_address(config.servers[i]);
            if (!failed[i])
                (void)::sendto(fd.get(), asked.data(), asked.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                               sizeof to);
        }
        const Deadline resend{config.timeout};
        while (wait_for_fd(fd.get(), POLLIN, resend) == WaitResult::ready) {
            std::array<unsigned char, kUdpMessageSize> reply{};
            sockaddr_in from{};
            socklen_t from_size = sizeof from;
            const ssize_t n = ::recvfrom(fd.get(), reply.data(), reply.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &from_size);
            const int server = n > 0 ? sender(config, from) : -1;
            if (server < 0)
                continue;  // nothing, or not from a server asked
            Reply r = read_reply(std::span(reply).first(static_cast<std::size_t>(n)), asked, address);
            if (r == Reply::truncated)
                r = ask_over_tcp(config.servers[static_cast<std::size_t>(server)], asked, address);
            if (r == Reply::address)
                return Outcome::found;
            if (r == Reply::no_address)
                return Outcome::no_such_name;
            if (r == Reply::server_failed && !failed[static_cast<std::size_t>(server)]) {
                failed[static_cast<std::size_t>(server)] = true;
                if (++failures == config.server_count)
                    return Outcome::no_answer;
            }
        }
    }
    return Outcome::no_answer;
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
    const bool search = !name.empty() && name.back() != '.' && dots_in(name) < static_cast<std::size_t>(config.ndots);
    if (search) {
        std::string_view domains = config.search_list();
        for (std::string_view domain = next_word(domains); !domain.empty(); domain = next_word(domains)) {
            const Outcome outcome = ask(config, name, domain, address);
            if (outcome != Outcome::no_such_name)
                return outcome == Outcome::found;
        }
    }
    return ask(config, name, {}, address) == Outcome::found;
}

bool look_up_name(std::string_view name, in_addr& address)
{
    return parse_dotted(name, address) || find_in_hosts("/etc/hosts", name, address) ||
           ask_name_servers(read_resolv_conf("/etc/resolv.conf"), name, address);
}
