// The exchange against servers that misbehave: each ends in one outcome record, leaves no
// socket behind, and the next exchange works as if nothing had happened.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "tests/reliability/exchange_rig.h"
#include "tests/support/fake_server.h"
#include "update/exchange.h"

namespace {

using Records = std::vector<std::string>;

constexpr std::size_t kReceiveWindow = 1024;
constexpr std::string_view kMarker = "Content-Type: text/html\r\n\r\n";

// The records every exchange writes before it looks at the answer.
Records received_then(std::initializer_list<std::string> rest)
{
    Records r = {"Set Server IP OK!", "Connect DDNS Server OK.", "Send Data OK.", "Receive Data OK."};
    r.insert(r.end(), rest);
    return r;
}

// Equal, where "%d" in the pattern stands for any decimal number with an optional sign.
bool matches(std::string_view record, std::string_view pattern)
{
    const std::size_t hole = pattern.find("%d");
    if (hole == std::string_view::npos)
        return record == pattern;
    if (!record.starts_with(pattern.substr(0, hole)))
        return false;
    std::string_view rest = record.substr(hole);
    if (!rest.empty() && rest.front() == '-')
        rest.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
        ++digits;
    return digits > 0 && matches(rest.substr(digits), pattern.substr(hole + 2));
}

bool matches(const Records& records, const Records& pattern)
{
    if (records.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!matches(records[i], pattern[i]))
            return false;
    }
    return true;
}

std::string joined(const Records& records)
{
    std::string text;
    for (const std::string& r : records)
        text += "  " + r + "\n";
    return text;
}

// Bytes from a fixed linear congruential sequence: every byte value, zeros included.
std::string garbage(std::size_t n)
{
    std::string bytes;
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(state >> 16));
    }
    return bytes;
}

// A header of exactly `size` bytes ending in the marker, padded with one filler line.
std::string header_of_size(std::size_t size)
{
    const std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
    const std::string end = "\r\n" + std::string(kMarker);
    return start + std::string(size - start.size() - end.size(), 'p') + end;
}

struct Case {
    std::string name;
    PayloadMode mode;
    fake::Scenario scenario;
    std::vector<Records> outcomes;  // the record sequences accepted
};

// Whether a socket's pending error (SO_ERROR) comes in the host's numbers, not this
// program's: qemu-user 7.2 passes it on untranslated, and MIPS numbers errors otherwise.
bool socket_errors_in_host_numbers()
{
    const UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (fd.get() < 0)
        return false;
    sockaddr_in refusing{};
    refusing.sin_family = AF_INET;
    refusing.sin_port = htons(fake::refusing_port());
    refusing.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = 0;
    socklen_t size = sizeof error;
    pollfd p{fd.get(), POLLOUT, 0};
    const bool waited = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&refusing), sizeof refusing) != 0 &&
                        errno == EINPROGRESS && ::poll(&p, 1, 5000) == 1;
    return waited && ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error != ECONNREFUSED;
}

std::vector<Case> hostile_cases()
{
    using fake::Behaviour;
    const std::string good_body = fake::result_body("0", "10.1.2.3");
    const Records success = received_then({"Result Value : 0", "Update IP =  10.1.2.3; UP Success!"});
    std::vector<Case> cases;

    cases.push_back({"garbage bytes (plain)", PayloadMode::plain,
                     fake::behaving(Behaviour::answer, garbage(700)), {received_then({"Get Result Error!"})}});
    cases.push_back({"garbage bytes (scrambled)", PayloadMode::scrambled,
                     fake::behaving(Behaviour::answer, garbage(700)), {received_then({"Get Result Error!"})}});

    // Everything the answer says comes after the first 1024 bytes, which is all that is read.
    cases.push_back({"64 KiB of answer, elements past the window", PayloadMode::plain,
                     fake::behaving(Behaviour::answer, std::string(64 * 1024 - good_body.size(), 'x') + good_body),
                     {received_then({"Get Result Error!"})}});
    cases.push_back({"64 KiB of answer after a good one", PayloadMode::plain,
                     fake::behaving(Behaviour::answer, fake::plain_answer(good_body) + std::string(64 * 1024, 'z')),
                     {success}});

    cases.push_back({"a result code of 40 digits", PayloadMode::plain,
                     fake::behaving(Behaviour::answer, fake::plain_answer(fake::result_body(
                                             "1234567890123456789012345678901234567890", "10.1.2.3"))),
                     {received_then({"Result Value : %d Error!", "Update IP =  10.1.2.3; UP Success!"})}});

    std::string long_address;
    while (long_address.size() < 1000)
        long_address += "1234567890.";
    long_address.resize(1000);
    cases.push_back({"an address of 1000 characters", PayloadMode::plain,
                     fake::behaving(Behaviour::answer, fake::plain_answer(fake::result_body("0", long_address))),
                     {received_then({"Result Value : 0", "Update IP =  1234567890.1234; UP Success!"})}});

    // The restored body has no terminator: its last address character is the 1024th byte
    // received, and the digits the server sends after it are never read.
    {
        const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
        const std::string tail = "<Result>0</Result><UserIP>10.20.30.40";
        const std::string plain_body =
            std::string(kReceiveWindow - header.size() - tail.size(), '-') + tail + "9.8.7.6";
        const std::string answer = header + fake::xor_with_key(plain_body, rig::kKey);
        cases.push_back({"a scrambled body with no zero byte up to the window's end",
                         PayloadMode::scrambled, fake::behaving(Behaviour::answer, answer),
                         {received_then({"Result Value : 0", "Update IP =  10.20.30.40; UP Success!"})}});
    }

    cases.push_back({"the connection reset after the request", PayloadMode::plain,
                     fake::behaving(Behaviour::reset_after_request),
                     {{"Set Server IP OK!", "Connect DDNS Server OK.", "Send Data OK.",
                       "Receive Data Error, Try again after 40S."}}});
    // The reset may arrive before or after the request has gone out.
    cases.push_back({"the server closing before the request was read", PayloadMode::plain,
                     fake::behaving(Behaviour::close_before_read),
                     {{"Set Server IP OK!", "Connect DDNS Server OK.", "Send Data Error, Try again after 40S."},
                      {"Set Server IP OK!", "Connect DDNS Server OK.", "Send Data OK.",
                       "Receive Data Error, Try again after 40S."}}});
    // A reset that comes before the connect is confirmed reads there as another error.
    if (socket_errors_in_host_numbers())
        cases.back().outcomes.push_back({"Set Server IP OK!", "Do'nt connect DDNS Server ,Please check Network Set!"});

    // Only the first 13 bytes of the marker arrive within the window.
    cases.push_back({"the scrambled-body marker split across the 1024-byte edge", PayloadMode::scrambled,
                     fake::behaving(Behaviour::answer, header_of_size(kReceiveWindow - 13 + kMarker.size()) +
                                             fake::xor_with_key(good_body, rig::kKey)),
                     {received_then({"Get Result Error!"})}});
    // "<Res" are the window's last bytes; the rest of the tag and the code are lost.
    {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
        const std::string answer = head + std::string(kReceiveWindow - head.size() - 4, ' ') +
                                   "<Result>0</Result><UserIP>10.1.2.3</UserIP>";
        cases.push_back({"the result tag split across the 1024-byte edge", PayloadMode::plain,
                         fake::behaving(Behaviour::answer, answer), {received_then({"Get Result Error!"})}});
    }
    return cases;
}

TEST(HostilePeer, EachEndsCleanlyAndTheNextExchangeWorks)
{
    rig::Rig rig;
    fake::Server server;
    const Records next_ok = received_then({"Result Value : 0", "Update IP =  10.9.8.7; UP Success!"});
    const std::string next_body = fake::result_body("0", "10.9.8.7");
    std::size_t connections = 0;

    for (const Case& c : hostile_cases()) {
        SCOPED_TRACE(c.name);
        rig.configure(c.mode, server.port());
        server.set_scenario(c.scenario);
        const std::size_t descriptors = scratch::open_descriptors();
        rig.clear_log();

        const int result = UPDDNS_ZUNA();
        // The server's end of the connection is in this process too: wait until it is closed.
        ASSERT_TRUE(server.wait_for_connections(++connections, 15000));

        const Records records = rig.records();
        bool matched = false;
        for (const Records& outcome : c.outcomes)
            matched = matched || matches(records, outcome);
        EXPECT_TRUE(matched) << "records:\n" << joined(records);
        const bool succeeded = !records.empty() && records.back().starts_with("Update IP =  ");
        EXPECT_EQ(result, succeeded ? 0 : 1);
        EXPECT_EQ(scratch::settled_descriptors(descriptors), descriptors);

        // The next exchange, in the same mode, against a server that behaves.
        server.set_scenario(fake::behaving(fake::Behaviour::answer,
                             c.mode == PayloadMode::scrambled ? fake::scrambled_answer(next_body, rig::kKey)
                                                              : fake::plain_answer(next_body)));
        rig.clear_log();
        EXPECT_EQ(UPDDNS_ZUNA(), 0);
        ASSERT_TRUE(server.wait_for_connections(++connections, 15000));
        EXPECT_EQ(rig.records(), next_ok);
        EXPECT_EQ(scratch::settled_descriptors(descriptors), descriptors);
    }
}

}  // namespace
