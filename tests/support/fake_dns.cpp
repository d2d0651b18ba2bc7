// The fake name server behind the lookup tests, and the private namespaces they run in.
#include "tests/support/fake_dns.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>

#include "base/unique_fd.h"
#include "tests/support/scratch.h"

namespace fake::dns {
namespace {

// Answers DNS queries over UDP and TCP in a forked child, and runs a test body in a child whose
// network, mounts and host name are its own. start binds both sockets and forks; the child stays
// in serve, which picks a rule by the name asked, lets reply build the message and sends it, with
// answer_stream doing the framing for TCP. run_isolated forks separately, has isolate set up the
// namespaces and bind the resolver files over /etc, then hands the body's result back as an exit
// status. Inside those namespaces the process is root, which binding this port normally requires.
constexpr std::uint16_t kPort = 53;
constexpr std::size_t kHeaderSize = 12;
// Size of the receive buffer. A longer UDP query is cut off at this size; a longer TCP message is
// collected over several reads.
constexpr std::size_t kMessageSize = 512;
constexpr std::size_t kMaxHeld = 64;  // TCP connections held open at once
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeCname = 5;
constexpr std::uint16_t kTypeTxt = 16;
constexpr std::uint16_t kClassIn = 1;
// Header flags.
constexpr std::uint16_t kResponse = 0x8000;
constexpr std::uint16_t kAuthoritative = 0x0400;
constexpr std::uint16_t kTruncated = 0x0200;
constexpr std::uint16_t kRecursionDesired = 0x0100;
constexpr std::uint16_t kRecursionAvailable = 0x0080;

// Numbers in a message have the high byte first: 0x01 0x2c reads as 300. Going through unsigned
// char keeps a byte of 0x80 or more from turning negative. The caller makes sure that at + 1 lies
// inside bytes.
std::uint16_t read16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

void put16(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xff));
}

// These codes fill the low four bits of the flags word, so reply can simply OR one in.
constexpr std::uint16_t kServfail = 2;
constexpr std::uint16_t kNxdomain = 3;
constexpr std::uint16_t kRefused = 5;

// The question's name as text: lower case, labels joined by dots.
std::string name_asked(std::string_view query)
{
    std::string name;
    for (std::size_t at = kHeaderSize; at < query.size() && query[at] != 0;) {
        const auto length = static_cast<unsigned char>(query[at]);
        if (!name.empty())
            name += '.';
        for (std::size_t i = 1; i <= length && at + i < query.size(); ++i) {
            const char c = query[at + i];
            // DNS names compare without regard to case. Since the query is lowered here, names
            // listed in a Server must be written in lower case.
            name += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        at += 1 + length;
    }
    return name;
}

// How to answer this query's name: the server's own way unless the name is listed.
Server::Name rule_for(std::string_view query, const Server& server)
{
    const std::string name = name_asked(query);
    // The first listed match wins. An entry without addresses borrows the server's, so it can
    // change the mode or padding alone.
    for (const Server::Name& listed : server.names)
        if (listed.name == name)
            return {name, listed.mode, listed.addresses.empty() ? server.addresses : listed.addresses,
                    listed.padding};
    return {name, server.mode, server.addresses, 0};
}

// The reply to one query, or nothing when the query is not one question in a well-formed
// message (the resolver then times out, as with a silent server).
std::optional<std::string> reply(std::string_view query, const Server::Name& rule, std::size_t udp_limit,
                                 bool over_tcp)
{
    const Mode mode = rule.mode;
    const std::vector<in_addr>& addresses = rule.addresses;
    if (query.size() < kHeaderSize || read16(query, 4) != 1)
        return std::nullopt;
    // The question: labels up to the empty one, then type and class.
    std::size_t at = kHeaderSize;
    while (at < query.size() && query[at] != 0) {
        const auto length = static_cast<unsigned char>(query[at]);
        if (length > 63)
            return std::nullopt;
        at += 1 + length;
    }
    if (at + 5 > query.size())
        return std::nullopt;
    const std::uint16_t type = read16(query, at + 1);
    const std::uint16_t klass = read16(query, at + 3);
    const std::string_view question = query.substr(kHeaderSize, at + 5 - kHeaderSize);

    const bool truncated = mode == Mode::truncated || (mode == Mode::truncated_then_answer && !over_tcp);
    const bool answering = mode == Mode::answer || mode == Mode::truncated_then_answer || mode == Mode::cname ||
                           mode == Mode::cname_only || mode == Mode::tcp_only;
    const bool with_records = !truncated && answering && type == kTypeA && klass == kClassIn;
    const bool alias_only = with_records && mode == Mode::cname_only;
    const bool with_cname = with_records && (mode == Mode::cname || alias_only);
    const bool with_addresses = with_records && !alias_only;
    const bool with_padding = with_records && rule.padding > 0;
    const auto count = static_cast<std::uint16_t>(
        (with_addresses ? addresses.size() + (with_cname ? 2 : 0) : alias_only ? 1 : 0) + (with_padding ? 1 : 0));
    std::uint16_t flags = kResponse | kAuthoritative | kRecursionAvailable |
                          (read16(query, 2) & kRecursionDesired);
    if (truncated)
        flags |= kTruncated;
    if (mode == Mode::servfail)
        flags |= kServfail;
    if (mode == Mode::refused)
        flags |= kRefused;
    if (mode == Mode::nxdomain)
        flags |= kNxdomain;

    std::string out;
    put16(out, read16(query, 0));  // the query's id
    put16(out, flags);
    put16(out, 1);
    put16(out, count);
    put16(out, 0);
    put16(out, 0);
    out.append(question);
    std::uint16_t owner = 0xc000 | kHeaderSize;  // a pointer to the question's name
    if (with_padding) {
        // A record of another type that a lookup for an address passes over: strings of
        // at most 255 bytes, each after its length.
        put16(out, owner);
        put16(out, kTypeTxt);
        put16(out, kClassIn);
        put16(out, 0);
        put16(out, 60);
        put16(out, static_cast<std::uint16_t>(rule.padding));
        for (std::size_t left = rule.padding; left > 0;) {
            const std::size_t piece = std::min<std::size_t>(left - 1, 255);
            out.push_back(static_cast<char>(piece));
            out.append(piece, 'p');
            left -= piece + 1;
        }
    }
    std::size_t alias = 0;
    if (with_cname) {
        put16(out, owner);
        put16(out, kTypeCname);
        put16(out, kClassIn);
        put16(out, 0);
        put16(out, 60);
        put16(out, 12);
        alias = out.size();
        out.append("\x05" "alias" "\x04" "test", 11);
        out.push_back(0);
    }
    if (with_cname && with_addresses) {
        // Set apart: 10.9.9.9 for the name asked for, which the CNAME has replaced.
        put16(out, owner);
        put16(out, kTypeA);
        put16(out, kClassIn);
        put16(out, 0);
        put16(out, 60);
        put16(out, 4);
        out.append("\x0a\x09\x09\x09", 4);
        owner = static_cast<std::uint16_t>(0xc000 | alias);
    }
    for (std::size_t i = 0; i < addresses.size() && with_addresses; ++i) {
        put16(out, owner);
        put16(out, kTypeA);
        put16(out, kClassIn);
        put16(out, 0);
        put16(out, 60);  // time to live
        put16(out, 4);
        out.append(reinterpret_cast<const char*>(&addresses[i]), 4);
    }
    if (!over_tcp && out.size() > udp_limit) {
        // Too long for UDP: the header and question alone, truncated.
        out.resize(kHeaderSize + question.size());
        out[2] = static_cast<char>(out[2] | (kTruncated >> 8));
        out[6] = 0;
        out[7] = 0;
    }
    return out;
}

struct Connection {
    UniqueFd fd;
    std::string received;
};

// Over TCP each message comes with a two-byte length in front.
void answer_stream(Connection& c, const Server& server)
{
    // One read may bring part of a message or several at once. A length of 30 needs 32 bytes in
    // received; until then the bytes stay for the next read.
    while (c.received.size() >= 2) {
        const std::size_t length = read16(c.received, 0);
        if (c.received.size() < 2 + length)
            return;
        // A copy, because the erase that follows removes these bytes from received.
        const std::string query = c.received.substr(2, length);
        c.received.erase(0, 2 + length);
        const Server::Name rule = rule_for(query, server);
        if (rule.mode == Mode::silent || rule.mode == Mode::truncated)
            continue;  // read and held, never answered
        if (const std::optional<std::string> r = reply(query, rule, server.udp_limit, true)) {
            std::string framed;
            put16(framed, static_cast<std::uint16_t>(r->size()));
            framed += *r;
            (void)::send(c.fd.get(), framed.data(), framed.size(), MSG_NOSIGNAL);
        }
    }
}

// Serves everything from one thread and never returns.
[[noreturn]] void serve(UniqueFd udp, UniqueFd tcp, const Server& server)
{
    std::vector<Connection> held;
    for (;;) {
        // Rebuilt each round: UDP at index 0, the TCP listener at 1 while accepting, then the held
        // connections in order.
        std::vector<pollfd> fds{{udp.get(), POLLIN, 0}};
        // Past kMaxHeld, further connections wait in the backlog.
        const bool accepting = held.size() < kMaxHeld;
        if (accepting)
            fds.push_back({tcp.get(), POLLIN, 0});
        for (const Connection& c : held)
            fds.push_back({c.fd.get(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;

        std::array<char, kMessageSize> buffer{};
        if (fds[0].revents & POLLIN) {
            sockaddr_storage from{};
            socklen_t from_size = sizeof from;
            const ssize_t n = ::recvfrom(udp.get(), buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &from_size);
            const std::string_view query(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
            const Server::Name rule = rule_for(query, server);
            // tcp_only ignores UDP queries and answers the same ones over TCP.
            if (n > 0 && rule.mode != Mode::silent && rule.mode != Mode::tcp_only) {
                if (const std::optional<std::string> r = reply(query, rule, server.udp_limit, false)) {
                    // The delay applies to UDP replies alone, and it holds up the whole loop, so
                    // other queries wait as well.
                    if (server.delay_ms > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(server.delay_ms));
                    (void)::sendto(udp.get(), r->data(), r->size(), 0, reinterpret_cast<sockaddr*>(&from),
                                   from_size);
                }
            }
        }
        // Connections first: the indexes in fds follow held as it was before any change.
        const std::size_t first_held = fds.size() - held.size();
        // Backwards, so that an erase shifts only entries already dealt with. With three held,
        // erasing 1 moves the old 2 down, and index 0 still matches its entry in fds.
        for (std::size_t i = held.size(); i-- > 0;) {
            if (!(fds[first_held + i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(held[i].fd.get(), buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));  // the resolver has gone
                continue;
            }
            held[i].received.append(buffer.data(), static_cast<std::size_t>(n));
            answer_stream(held[i], server);
        }
        // While not accepting, index 1 is the first held connection if there is one, hence the
        // test of accepting first.
        if (accepting && (fds[1].revents & POLLIN)) {
            UniqueFd accepted{::accept4(tcp.get(), nullptr, nullptr, SOCK_CLOEXEC)};
            if (accepted)
                held.push_back({std::move(accepted), {}});
        }
    }
}

// Opens a socket of the given type on kPort at an IPv4 or IPv6 address. Text that is neither, or a
// failing call, gives an empty UniqueFd.
UniqueFd bound_socket(int type, const std::string& where)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_port = htons(kPort);
    const bool six = ::inet_pton(AF_INET6, where.c_str(), &address6.sin6_addr) == 1;
    if (!six && ::inet_pton(AF_INET, where.c_str(), &address.sin_addr) != 1)
        return UniqueFd{};
    UniqueFd fd{::socket(six ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0)};
    if (!fd)
        return fd;
    // Lets a server bind the port again while connections of an earlier one are still in
    // TIME_WAIT.
    const int on = 1;
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const int bound = six ? ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address6), sizeof address6)
                          : ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (bound != 0)
        return UniqueFd{};
    if (type == SOCK_STREAM && ::listen(fd.get(), 16) != 0)
        return UniqueFd{};
    return fd;
}

bool bring_loopback_up()
{
    const UniqueFd fd{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (!fd || ::ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0)
        return false;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    return ::ioctl(fd.get(), SIOCSIFFLAGS, &request) == 0;
}

bool write_to(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    // Closed before the check, because the buffered text reaches the kernel only now and a refusal
    // by a /proc file shows up here.
    out.close();
    return static_cast<bool>(out);
}

// In the child: the namespaces and the files over the machine's. Returns false on failure.
bool isolate(const std::string& dir, const std::string& host_name)
{
    // Read before unshare: in a user namespace without a mapping yet, the ids read as the overflow
    // id.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // Without root, a user namespace of its own makes the mounts possible.
    const int flags = CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWUTS | (uid != 0 ? CLONE_NEWUSER : 0);
    if (::unshare(flags) != 0)
        return false;
    // The order matters: without privilege the kernel refuses gid_map until setgroups is denied.
    // For user 1000 the map "0 1000 1" makes that one id root inside.
    if (uid != 0 && !(write_to("/proc/self/setgroups", "deny") &&
                      write_to("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                      write_to("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
        return false;
    // Keeps the bind mounts below from spreading back to the machine's own mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    for (const char* name : {"hosts", "resolv.conf", "nsswitch.conf"}) {
        const std::string from = dir + "/" + name;
        const std::string to = std::string("/etc/") + name;
        // A bind mount needs an existing target, so each of the three files must already be
        // present in /etc.
        if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            std::fprintf(stderr, "cannot mount %s over %s: %s\n", from.c_str(), to.c_str(), std::strerror(errno));
            return false;
        }
    }
    if (!host_name.empty() && ::sethostname(host_name.data(), host_name.size()) != 0)
        return false;
    return bring_loopback_up();
}

}  // namespace

bool parse_mode(const std::string& text, Mode& mode)
{
    if (text == "silent")
        mode = Mode::silent;
    else if (text == "truncated")
        mode = Mode::truncated;
    else if (text == "answer")
        mode = Mode::answer;
    else if (text == "truncated-then-answer")
        mode = Mode::truncated_then_answer;
    else if (text == "cname")
        mode = Mode::cname;
    else if (text == "cname-only")
        mode = Mode::cname_only;
    else if (text == "servfail")
        mode = Mode::servfail;
    else if (text == "refused")
        mode = Mode::refused;
    else if (text == "nxdomain")
        mode = Mode::nxdomain;
    else if (text == "no-records")
        mode = Mode::no_records;
    else if (text == "tcp-only")
        mode = Mode::tcp_only;
    else
        return false;
    return true;
}

pid_t start(Mode mode, const std::vector<in_addr>& addresses, bool die_with_parent)
{
    Server server;
    server.mode = mode;
    server.addresses = addresses;
    return start(server, die_with_parent);
}

pid_t start(const Server& server, bool die_with_parent)
{
    // Bound before the fork, so the caller learns of a failure as -1, and queries sent as soon as
    // start returns wait in the sockets until the child reads them.
    UniqueFd udp = bound_socket(SOCK_DGRAM, server.address);
    UniqueFd tcp = bound_socket(SOCK_STREAM, server.address);
    if (!udp || !tcp)
        return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    // Both the parent, with the child's pid, and a failed fork, with -1, leave here.
    if (pid != 0)
        return pid;
    // The signal comes only for a parent that dies after prctl. Comparing getppid with the pid
    // saved before the fork catches one that died earlier.
    if (die_with_parent && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent))
        ::_exit(1);
    serve(std::move(udp), std::move(tcp), server);
}

// Returns what body returned, for results from 0 to 254. A negative result, 255, an exception, a
// failed set-up, death by a signal and a timeout all give -1. An exit status keeps eight bits, so
// 256 would come back as 0.
int run_isolated(const ResolverFiles& files, const std::function<int()>& body, int timeout_ms)
{
    const scratch::Dir dir("ddnsd-resolver");
    (void)dir.write("hosts", files.hosts);
    (void)dir.write("resolv.conf", files.resolv_conf);
    (void)dir.write("nsswitch.conf", files.nsswitch_conf);
    // Empties the output buffers first; otherwise the child would inherit pending text and print
    // it a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Whatever happens, the child ends here: it must never go on to run the parent's tests.
        int result = -1;
        try {
            result = isolate(dir.path(), files.host_name) ? body() : -1;
        } catch (...) {
            std::fputs("the isolated body threw\n", stderr);
        }
        // _exit flushes no streams and runs no destructors, so output is flushed by hand and the
        // child's copies of the parent's objects are left alone.
        std::fflush(nullptr);
        ::_exit(result < 0 ? 255 : result);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    // WNOHANG gives 0 while the child runs, so this polls every 10 ms until the deadline, then
    // kills the child and reaps it.
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace fake::dns
