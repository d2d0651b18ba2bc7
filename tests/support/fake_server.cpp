// The fake update server: one thread, one connection at a time, every wait bounded.
#include "tests/support/fake_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fake {
namespace {

// One deadline for the whole request: read_request fixes it once, so a client sending a byte at a
// time doesn't extend it.
constexpr int kReadLimitMs = 3000;        // how long a request may take to arrive
constexpr int kSilentHoldMs = 8000;       // how long a silent server keeps the line open
// Checked before each recv, so a request can pass it by almost one buffer: 65535 bytes held plus
// 4096 read gives at most 69631.
constexpr std::size_t kMaxRequest = 64 * 1024;

std::uint16_t bound_port(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("getsockname failed");
    return ntohs(addr.sin_port);
}

// With port 0 the kernel picks a free port, which bound_port then reads back. The caller owns the
// descriptor returned.
int loopback_listener(int backlog, std::uint16_t port = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    // SO_REUSEADDR lets a fixed port be bound again while old connections on it are still in
    // TIME_WAIT.
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen failed");
    }
    return fd;
}

// True also when the peer has hung up or the socket has an error; the recv that follows then
// returns 0 or less and ends the read. A timeout and a failed poll both give false.
bool wait_readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

// Content-length as the request states it, or -1 while the header is incomplete.
long expected_length(const std::string& request)
{
    const std::size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos)
        return -1;
    // The name is matched exactly, letter case included, and counts only when it stands before the
    // blank line, so the same text in a body is ignored. Without it the request ends with its
    // header.
    const std::size_t at = request.find("Content-length: ");
    long body = 0;
    if (at != std::string::npos && at < end)
        body = std::strtol(request.c_str() + at + 16, nullptr, 10);
    // The total covers header, blank line and body: a blank line found at offset 100 with a stated
    // length of 20 gives 100 + 4 + 20 = 124.
    return static_cast<long>(end + 4) + body;
}

// Reads one request: the header and as many body bytes as it announces, within a limit.
std::string read_request(int fd)
{
    std::string request;
    char buf[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadLimitMs);
    while (request.size() < kMaxRequest) {
        const long want = expected_length(request);
        if (want >= 0 && static_cast<long>(request.size()) >= want)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_readable(fd, static_cast<int>(left.count())))
            break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    return request;
}

void send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return, where SIGPIPE would kill the test process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Byte i goes out i intervals after the first, however late this thread wakes on a loaded
// machine: the bytes that are due by then go out together, so the whole answer takes the
// time it should, not that time plus every wake-up's delay.
void trickle(int fd, std::string_view answer, int interval_ms, int wake_fd)
{
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    const auto start = steady_clock::now();
    // At least 1 ms, since the interval is a divisor below.
    const milliseconds interval{interval_ms > 0 ? interval_ms : 1};
    std::size_t sent = 0;
    while (sent < answer.size()) {
        // Whole intervals elapsed, plus one because byte 0 is due at once: with 100 ms intervals,
        // waking at 350 ms gives 3 + 1 = 4 bytes due in total.
        const auto due = static_cast<std::size_t>((steady_clock::now() - start) / interval) + 1;
        // At least one new byte goes out per pass, even when the wait, cut to whole milliseconds,
        // ended slightly early.
        const std::size_t upto = std::min(answer.size(), std::max(due, sent + 1));
        send_all(fd, answer.substr(sent, upto - sent));
        sent = upto;
        if (sent == answer.size())
            break;
        // Counted from start rather than from now, so delays don't add up: after 4 bytes at 100
        // ms, the next is due at 400 ms.
        const auto next = start + interval * static_cast<long>(sent);
        const auto wait = std::chrono::duration_cast<milliseconds>(next - steady_clock::now()).count();
        pollfd p{wake_fd, POLLIN, 0};
        if (::poll(&p, 1, wait > 0 ? static_cast<int>(wait) : 0) > 0)
            break;
    }
}

// A linger time of zero makes the later close send a reset instead of an orderly end. The caller
// still has to close the descriptor.
void reset(int fd)
{
    const linger hard{1, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// Holds the connection until the peer closes it or the hold time ends; returns early on wake.
void hold_open(int fd, int wake_fd, int ms)
{
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[512];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(p, 2, static_cast<int>(left.count())) <= 0 || p[1].revents)
            return;
        // Bytes that arrive are thrown away and don't extend the hold; 0 means the peer has
        // closed.
        if (::recv(fd, buf, sizeof buf, 0) <= 0)
            return;
    }
}

}  // namespace

Scenario answering(std::string bytes) { return behaving(Behaviour::answer, std::move(bytes)); }

Scenario behaving(Behaviour behaviour, std::string bytes, int trickle_interval_ms)
{
    Scenario s;
    s.behaviour = behaviour;
    s.answer = std::move(bytes);
    s.trickle_interval_ms = trickle_interval_ms;
    return s;
}

std::string result_body(std::string_view code, std::string_view address)
{
    std::string body = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<ELinkPacket>\r\n"
                       "    <MsgType>ActiveTestResp</MsgType>\r\n    <Result>";
    body += code;
    body += "</Result>\r\n    <UserIP>";
    body += address;
    body += "</UserIP>\r\n</ELinkPacket>\r\n";
    return body;
}

std::string plain_answer(std::string_view body)
{
    std::string answer = "HTTP/1.1 200 OK\r\nServer: fake\r\nContent-Type: text/html\r\nContent-Length: ";
    answer += std::to_string(body.size());
    answer += "\r\n\r\n";
    answer += body;
    return answer;
}

// The key must not be empty, as its size is the divisor. With a 2-byte key, byte 3 is combined
// with key[1]. Applying the same key twice gives the original bytes back.
std::string xor_with_key(std::string_view bytes, std::string_view key)
{
    std::string out(bytes);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
    return out;
}

std::string scrambled_answer(std::string_view body, std::string_view key)
{
    // No Content-Length is sent, so only the closing of the connection marks the end of the body.
    std::string answer = "HTTP/1.1 200 OK\r\nServer: fake\r\nContent-Type: text/html\r\n\r\n";
    answer += xor_with_key(body, key);
    return answer;
}

Server::Server(Scenario scenario, std::uint16_t port) : scenario_(std::move(scenario))
{
    listen_fd_ = loopback_listener(16, port);
    port_ = bound_port(listen_fd_);
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Started last, because run uses the listening socket and the pipe as soon as it begins.
    thread_ = std::thread([this] { run(); });
}

Server::~Server()
{
    (void)!::write(wake_[1], "x", 1);
    // The byte in the pipe is never read, so it stays readable and ends whichever poll on it comes
    // next: in run, trickle or hold_open. read_request doesn't watch the pipe, so the join can
    // wait up to kReadLimitMs. The descriptors are closed only after the thread has stopped using
    // them.
    thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

// Applies from the next connection accepted; one being served keeps the copy run took.
void Server::set_scenario(Scenario scenario)
{
    std::lock_guard lock(mutex_);
    scenario_ = std::move(scenario);
}

std::vector<std::string> Server::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

// n counts from the server's construction, not from this call, and includes connections reset
// before their request was read.
bool Server::wait_for_connections(std::size_t n, int timeout_ms) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (handled_.load() < n) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void Server::run()
{
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0)
            continue;
        // Checked before accepting, so shutdown wins over connections still queued.
        if (p[1].revents)
            return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Copied so that the lock isn't held while serving, which can take seconds; set_scenario
        // and requests stay usable meanwhile.
        Scenario scenario;
        {
            std::lock_guard lock(mutex_);
            scenario = scenario_;
        }
        serve(fd, scenario);
        ::close(fd);
        // Raised after the close, so once wait_for_connections returns, those requests are
        // recorded and their connections closed.
        ++handled_;
    }
}

void Server::serve(int fd, const Scenario& scenario)
{
    if (scenario.behaviour == Behaviour::close_before_read) {
        reset(fd);
        return;
    }
    std::string request = read_request(fd);
    // Worked out before the request is moved into the list below, which leaves the string
    // unusable.
    const std::string answer = scenario.respond ? scenario.respond(request) : scenario.answer;
    {
        // Recorded before anything is sent, so a client that has its answer will find its request
        // in requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    switch (scenario.behaviour) {
    case Behaviour::answer:
        send_all(fd, answer);
        break;
    case Behaviour::silent:
        hold_open(fd, wake_[0], kSilentHoldMs);
        break;
    case Behaviour::trickle:
        trickle(fd, answer, scenario.trickle_interval_ms, wake_[0]);
        break;
    // Nothing to do here: run closes the descriptor when serve returns.
    case Behaviour::close_at_once:
        break;
    case Behaviour::reset_after_request:
        reset(fd);
        break;
    case Behaviour::close_before_read:
        break;
    }
}

std::uint16_t refusing_port()
{
    // Bound but never listening: connections are refused, and no other test's server can
    // take the port while this process runs (nothing else on the machine's loopback binds a
    // port that a socket without SO_REUSEADDR holds). A closed port could be taken at once.
    // The socket stays open until the process ends.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    // The port is left at zero, so bind picks a free one and bound_port reports it.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    return bound_port(fd);
}

Blackhole::Blackhole()
{
    // The smallest backlog, so that a few connections are enough to fill the queue.
    listen_fd_ = loopback_listener(0);
    port_ = bound_port(listen_fd_);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    // Fill the accept queue; once it is full the kernel drops further handshakes.
    for (int i = 0; i < 8; ++i) {
        // Non-blocking, because connects beyond the queue's room would otherwise hang this
        // constructor. Their results are ignored: an unfinished connect is expected.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            break;
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers_.push_back(fd);
    }
    // Gives the handshakes time to settle, so the queue is full before a test connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

Blackhole::~Blackhole()
{
    // The fillers stay open until here because they are what keeps the queue full.
    for (int fd : fillers_)
        ::close(fd);
    ::close(listen_fd_);
}

}  // namespace fake
