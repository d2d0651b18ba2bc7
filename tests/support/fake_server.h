// A fake update server on 127.0.0.1 that records each request and answers as a scenario says.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fake {

enum class Behaviour {
    answer,           // read the request, send the answer, close
    silent,           // read the request, send nothing, keep the connection open
    trickle,          // read the request, send the answer one byte per trickle_interval
    close_at_once,    // read the request, close without answering
    reset_after_request,   // read the request, then reset the connection
    close_before_read,     // accept and reset at once, before the request arrives
};

struct Scenario {
    Behaviour behaviour = Behaviour::answer;
    std::string answer;                        // the exact bytes to send
    // When set, the bytes to send are what it returns for the request, not `answer`.
    std::function<std::string(std::string_view request)> respond;
    int trickle_interval_ms = 1000;
};

// Reads the request and answers with bytes.
Scenario answering(std::string bytes);

// Behaves as said, answering with bytes where it answers at all.
Scenario behaving(Behaviour behaviour, std::string bytes = {}, int trickle_interval_ms = 1000);

// The bytes of an answer in plain mode: an HTTP header and an XML body with the elements given.
std::string plain_answer(std::string_view body);

// The bytes of an answer in scrambled mode: a header ending in the marker line, then body
// XORed with key (written here, independently of the daemon's own scrambler).
std::string scrambled_answer(std::string_view body, std::string_view key);

// A body carrying <Result>code</Result> and <UserIP>address</UserIP>.
std::string result_body(std::string_view code, std::string_view address);

// XORs bytes with the repeating key.
std::string xor_with_key(std::string_view bytes, std::string_view key);

class Server {
public:
    // Listens on 127.0.0.1 at port, or at a port the kernel picks when port is 0.
    explicit Server(Scenario scenario = {}, std::uint16_t port = 0);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    void set_scenario(Scenario scenario);
    // The exact bytes of every request received so far.
    [[nodiscard]] std::vector<std::string> requests() const;
    // Waits (bounded) until n connections have been fully handled.
    bool wait_for_connections(std::size_t n, int timeout_ms) const;

private:
    void run();
    void serve(int fd, const Scenario& scenario);

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    Scenario scenario_;
    std::vector<std::string> requests_;
    std::atomic<std::size_t> handled_{0};
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens: connections to it are refused for as long as
// the calling process runs.
std::uint16_t refusing_port();

// A listening socket whose backlog is full and that never accepts: connects to it hang.
class Blackhole {
public:
    Blackhole();
    ~Blackhole();
    Blackhole(const Blackhole&) = delete;
    Blackhole& operator=(const Blackhole&) = delete;
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    int listen_fd_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
};

}  // namespace fake
