// The static builds' own name lookup, called directly: numbers as addresses, the hosts
// file, resolv.conf, the query and the reading of replies (on hand-written bytes), and
// lookups against the fake name server in private namespaces.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_dns.h"
#include "tests/support/scratch.h"
#include "lookup/dns_lookup.h"
#include "lookup/dns_message.h"
#include "lookup/dotted_address.h"
#include "lookup/hosts_file.h"
#include "lookup/resolv_conf.h"
#include "lookup/resolver.h"

namespace {

constexpr int kIsolatedMs = 60000;  // a bound on each isolated run, far past any wait used

using Bytes = std::vector<unsigned char>;

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string text_of(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &address, text, sizeof text) ? text : "?";
}

TEST(NameLookup, NumbersAreReadAsInetAtonReadsThem)
{
    struct Case {
        const char* text;
        const char* address;  // nullptr: not an address
    };
    const Case cases[] = {
        {"10.20.30.40", "10.20.30.40"}, {"255.255.255.255", "255.255.255.255"}, {"127.1", "127.0.0.1"},
        {"10.1.258", "10.1.1.2"},       {"2130706433", "127.0.0.1"},            {"0x7f.0.0.2", "127.0.0.2"},
        {"0X7F.1", "127.0.0.1"},        {"010.0.0.1", "8.0.0.1"},               {"0", "0.0.0.0"},
        {"4294967295", "255.255.255.255"},
        {"", nullptr},                  {"4294967296", nullptr},                {"256.0.0.1", nullptr},
        {"1.2.3.256", nullptr},         {"1.2.65536", nullptr},                 {"1.16777216", nullptr},
        {"1.2.3.4.5", nullptr},         {"1.2.3.", nullptr},                    {".1.2.3", nullptr},
        {"1..2", nullptr},              {"08.0.0.1", nullptr},                  {"0x", nullptr},
        {"0xg", nullptr},               {"1.2.3.4 ", nullptr},                  {"+1.2.3.4", nullptr},
        {"update.test", nullptr},       {"::1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        in_addr address{};
        EXPECT_EQ(parse_dotted(c.text, address), c.address != nullptr);
        if (c.address != nullptr) {
            EXPECT_EQ(text_of(address), c.address);
        }
    }
}

TEST(NameLookup, HostsFile)
{
    const scratch::Dir dir("ddnsd-hosts");
    // A line longer than any reader's buffer that holds the name at its end: skipped whole.
    // Its tail, which a reader that cuts it up would take for a line, names tail.test.
    const std::string long_line = "10.0.0.66 " + std::string(600, 'x') + " 10.0.0.67 tail.test long.test\n";
    const std::string hosts = "# 10.0.0.99 update.test\n"
                              "127.0.0.1\tlocalhost\n"
                              "::1 update.test six.test\n"
                              "10.0.0.1 update.test Alias.Test # 10.0.0.98 comment.test\n"
                              "10.0.0.2 update.test second.test\n"
                              "not-an-address other.test\n"
                              "  10.0.0.3   spaced.test\t\ttabbed.test  \r\n" +
                              long_line +
                              "10.0.0.4 long.test\n"
                              "10.0.0.5 last.test";  // no newline at the end
    const std::string path = dir.write("hosts", hosts);
    struct Case {
        const char* name;
        const char* address;  // nullptr: not found
    };
    const Case cases[] = {
        {"update.test", "10.0.0.1"}, {"UPDATE.TEST", "10.0.0.1"}, {"alias.test", "10.0.0.1"},
        {"second.test", "10.0.0.2"}, {"spaced.test", "10.0.0.3"}, {"tabbed.test", "10.0.0.3"},
        {"long.test", "10.0.0.4"},   {"last.test", "10.0.0.5"},   {"localhost", "127.0.0.1"},
        {"six.test", nullptr},       {"comment.test", nullptr},   {"other.test", nullptr},
        {"tail.test", nullptr},      {"update", nullptr},         {"test", nullptr},
        {"", nullptr},               {"not-an-address", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in_addr address{};
        EXPECT_EQ(find_in_hosts(path.c_str(), c.name, address), c.address != nullptr);
        if (c.address != nullptr) {
            EXPECT_EQ(text_of(address), c.address);
        }
    }
    in_addr address{};
    EXPECT_FALSE(find_in_hosts((dir.path() + "/missing").c_str(), "localhost", address));
}

TEST(NameLookup, ResolvConf)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> servers;
        int timeout, attempts, ndots;
        std::string search;
    };
    const std::string long_domain(250, 'd');
    const Case cases[] = {
        {"empty", "", {"127.0.0.1"}, 5, 2, 1, ""},
        {"three IPv4 servers at most, IPv6 ones skipped",
         "nameserver 10.0.0.1\nnameserver ::1\nnameserver 10.0.0.2\nnameserver 10.0.0.3\nnameserver 10.0.0.4\n",
         {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 5, 2, 1, ""},
        {"only IPv6 servers", "nameserver ::1\nnameserver fe80::1%eth0\n", {"127.0.0.1"}, 5, 2, 1, ""},
        {"options", "options timeout:3 attempts:4 ndots:2\n", {"127.0.0.1"}, 3, 4, 2, ""},
        {"options over several lines", "options timeout:3\noptions rotate attempts:1 edns0\n", {"127.0.0.1"}, 3, 1,
         1, ""},
        {"options clamped", "options timeout:0 attempts:99 ndots:99999999999999999999\n", {"127.0.0.1"}, 1, 5, 15,
         ""},
        {"options without numbers", "options timeout: attempts:x ndots:-1 timeout:2s\n", {"127.0.0.1"}, 5, 2, 1, ""},
        {"the last search line wins", "search a.test b.test\ndomain c.test\n", {"127.0.0.1"}, 5, 2, 1, "c.test"},
        {"the last domain line wins", "domain c.test\nsearch  a.test\tb.test \n", {"127.0.0.1"}, 5, 2, 1,
         "a.test b.test"},
        {"search domains that do not fit are left out", "search a.test " + long_domain + " b.test\n",
         {"127.0.0.1"}, 5, 2, 1, "a.test"},
        {"comments, spaces, tabs and carriage returns",
         "# nameserver 10.0.0.9\n; nameserver 10.0.0.8\nnameserver\t10.0.0.7\r\n  nameserver 10.0.0.6 # here\n",
         {"10.0.0.7", "10.0.0.6"}, 5, 2, 1, ""},
        {"no keyword", "nameservers 10.0.0.1\nnameserver\n", {"127.0.0.1"}, 5, 2, 1, ""},
    };
    const scratch::Dir dir("ddnsd-resolv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResolverConfig config = read_resolv_conf(dir.write("resolv.conf", c.text).c_str());
        std::vector<std::string> servers;
        for (std::size_t i = 0; i < config.server_count; ++i)
            servers.push_back(text_of(config.servers[i]));
        EXPECT_EQ(servers, c.servers);
        EXPECT_EQ(config.timeout, c.timeout);
        EXPECT_EQ(config.attempts, c.attempts);
        EXPECT_EQ(config.ndots, c.ndots);
        EXPECT_EQ(config.search_list(), c.search);
    }
    const ResolverConfig none = read_resolv_conf((dir.path() + "/missing").c_str());
    ASSERT_EQ(none.server_count, 1u);
    EXPECT_EQ(text_of(none.servers[0]), "127.0.0.1");
}

// update.test's question, type A, class IN.
const Bytes kQuestion = {6, 'u', 'p', 'd', 'a', 't', 'e', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
// The query for it with id 0x1234: recursion desired, one question.
const Bytes kQuery = Bytes{0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0} + kQuestion;

TEST(NameLookup, Queries)
{
    struct Case {
        const char* name;
        const char* domain;
        Bytes expected;  // empty: no query
    };
    const Bytes in_domain = Bytes{0xab, 0xcd, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0} +
                            Bytes{6, 'u', 'p', 'd', 'a', 't', 'e', 4, 'h', 'o', 'm', 'e', 3, 'l', 'a', 'n', 0, 0, 1, 0, 1};
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    // 4 labels of 63 and the lengths: 256 bytes with the empty label, one too many.
    const std::string too_long = label63 + "." + label63 + "." + label63 + "." + label63;
    const Case cases[] = {
        {"update.test", "", kQuery},
        {"update.test.", "", kQuery},
        {"update", "home.lan", in_domain},
        {"update", "home.lan.", in_domain},
        {"", "", {}},
        {".", "", {}},
        {"update..test", "", {}},
        {".update.test", "", {}},
        {label64.c_str(), "", {}},
        {too_long.c_str(), "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.domain);
        std::array<unsigned char, kUdpMessageSize> out{};
        const std::uint16_t id = c.expected.empty() || c.expected[0] == 0x12 ? 0x1234 : 0xabcd;
        const std::size_t size = build_query(out, c.name, c.domain, id);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size)), c.expected);
    }
    // The longest name there is: 253 characters, 255 bytes in the query.
    const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a');
    std::array<unsigned char, kUdpMessageSize> out{};
    EXPECT_EQ(build_query(out, longest, "", 1), 12u + 255u + 4u);
    std::array<unsigned char, 20> small{};
    EXPECT_EQ(build_query(small, "update.test", "", 1), 0u);
}

// A reply header: id 0x1234, the given flags, one question and count answer records.
Bytes header(std::uint8_t flags_high, std::uint8_t flags_low, std::uint8_t questions = 1, std::uint8_t answers = 1)
{
    return {0x12, 0x34, flags_high, flags_low, 0, questions, 0, answers, 0, 0, 0, 0};
}
// A record after the question: the owner's name bytes, type, class IN, TTL 60, the data.
Bytes record(const Bytes& owner, std::uint8_t type, const Bytes& data)
{
    return owner + Bytes{0, type, 0, 1, 0, 0, 0, 60, 0, static_cast<std::uint8_t>(data.size())} + data;
}
const Bytes kToQuestion = {0xc0, 0x0c};  // a pointer to the question's name
const Bytes kAddress = {10, 0, 0, 1};

TEST(NameLookup, Replies)
{
    // The first record of a reply starts at 29; its data, after 12 bytes, at 41.
    const Bytes ok = header(0x81, 0x80);
    // alias.test: "alias" and a pointer to the question's "test" at 19.
    const Bytes alias = {5, 'a', 'l', 'i', 'a', 's', 0xc0, 0x13};
    const Bytes to_alias = {0xc0, 41};
    struct Case {
        const char* name;
        Bytes reply;
        Reply expected;
        const char* address = nullptr;
    };
    const Case cases[] = {
        {"an A record", ok + kQuestion + record(kToQuestion, 1, kAddress), Reply::address, "10.0.0.1"},
        {"the name uncompressed, in other case",
         ok + Bytes{6, 'U', 'P', 'D', 'A', 'T', 'E', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1} +
             record(Bytes{6, 'u', 'p', 'd', 'a', 't', 'E', 4, 'T', 'e', 's', 't', 0}, 1, kAddress),
         Reply::address, "10.0.0.1"},
        {"the second of two A records is not taken",
         header(0x81, 0x80, 1, 2) + kQuestion + record(kToQuestion, 1, kAddress) +
             record(kToQuestion, 1, {10, 0, 0, 2}),
         Reply::address, "10.0.0.1"},
        {"a CNAME, then the alias's A record",
         header(0x81, 0x80, 1, 2) + kQuestion + record(kToQuestion, 5, alias) + record(to_alias, 1, {10, 0, 0, 2}),
         Reply::address, "10.0.0.2"},
        {"after a CNAME, the name asked for is no longer sought",
         header(0x81, 0x80, 1, 3) + kQuestion + record(kToQuestion, 5, alias) + record(kToQuestion, 1, kAddress) +
             record(to_alias, 1, {10, 0, 0, 2}),
         Reply::address, "10.0.0.2"},
        {"an A record of another name", ok + kQuestion + record(to_alias, 1, kAddress), Reply::server_failed},
        {"records of other types and classes, an A record of 5 bytes",
         header(0x81, 0x80, 1, 3) + kQuestion + record(kToQuestion, 28, Bytes(16, 1)) +
             Bytes{0xc0, 0x0c, 0, 1, 0, 3, 0, 0, 0, 60, 0, 4, 10, 0, 0, 3} + record(kToQuestion, 1, {10, 0, 0, 4, 5}),
         Reply::no_address},
        {"no records", header(0x81, 0x80, 1, 0) + kQuestion, Reply::no_address},
        {"NXDOMAIN", header(0x81, 0x83, 1, 0) + kQuestion, Reply::no_address},
        {"SERVFAIL", header(0x81, 0x82, 1, 0) + kQuestion, Reply::server_failed},
        {"REFUSED, with a record", header(0x81, 0x85) + kQuestion + record(kToQuestion, 1, kAddress),
         Reply::server_failed},
        {"truncated", header(0x83, 0x80, 1, 0) + kQuestion, Reply::truncated},
        {"another id", Bytes{0x12, 0x35, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0} + kQuestion +
                           record(kToQuestion, 1, kAddress),
         Reply::not_ours},
        {"a query, not a reply", header(0x01, 0x00) + kQuestion + record(kToQuestion, 1, kAddress), Reply::not_ours},
        {"another name", ok + Bytes{6, 'u', 'p', 'd', 'a', 't', 'f', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1} +
                             record(kToQuestion, 1, kAddress),
         Reply::not_ours},
        {"another type", ok + Bytes{6, 'u', 'p', 'd', 'a', 't', 'e', 4, 't', 'e', 's', 't', 0, 0, 28, 0, 1} +
                             record(kToQuestion, 1, kAddress),
         Reply::not_ours},
        {"two questions", header(0x81, 0x80, 2, 1) + kQuestion + kQuestion + record(kToQuestion, 1, kAddress),
         Reply::not_ours},
        {"no question", header(0x81, 0x80, 0, 1) + record(kToQuestion, 1, kAddress), Reply::not_ours},
        {"the question's name a pointer to itself", ok + Bytes{0xc0, 0x0c, 0, 1, 0, 1} +
                                                        record(kToQuestion, 1, kAddress),
         Reply::not_ours},
        {"an owner that points to itself", ok + kQuestion + record({0xc0, 29}, 1, kAddress), Reply::server_failed},
        {"an owner that points forward", ok + kQuestion + record({0xc0, 31}, 1, kAddress), Reply::server_failed},
        {"a pointer past the end", ok + kQuestion + record({0xff, 0xff}, 1, kAddress), Reply::server_failed},
        {"a CNAME pointing to itself",
         header(0x81, 0x80, 1, 2) + kQuestion + record(kToQuestion, 5, {5, 'a', 'l', 'i', 'a', 's', 0xc0, 41}) +
             record(to_alias, 1, kAddress),
         Reply::server_failed},
        {"a label type that does not exist", ok + kQuestion + record({0x40, 0x0c}, 1, kAddress),
         Reply::server_failed},
        {"more records counted than there are",
         header(0x81, 0x80, 1, 9) + kQuestion + record(kToQuestion, 5, alias), Reply::server_failed},
        {"record data past the end", ok + kQuestion + kToQuestion + Bytes{0, 1, 0, 1, 0, 0, 0, 60, 0xff, 0xff, 10, 0},
         Reply::server_failed},
        {"empty", {}, Reply::not_ours},
        {"the header alone", ok, Reply::not_ours},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in_addr address{};
        EXPECT_EQ(read_reply(c.reply, kQuery, address), c.expected);
        if (c.address != nullptr) {
            EXPECT_EQ(text_of(address), c.address);
        }
    }
    // Every shorter piece of a good reply, cut anywhere, gives no address.
    const Bytes good =
        header(0x81, 0x80, 1, 2) + kQuestion + record(kToQuestion, 5, alias) + record(to_alias, 1, {10, 0, 0, 2});
    for (std::size_t size = 0; size < good.size(); ++size) {
        SCOPED_TRACE(size);
        in_addr address{};
        EXPECT_NE(read_reply(std::span(good).first(size), kQuery, address), Reply::address);
    }
}

// ask_name_servers and look_up_name against the fake name server on 127.0.0.1:53 in a
// network of the test's own.
TEST(NameLookup, NameServers)
{
    using fake::dns::Mode;
    struct Case {
        const char* name;
        Mode mode;
        std::string resolv_conf;
        const char* lookup;
        const char* address;  // nullptr: none
        int waits_s = 0;      // how long the lookup must wait before it gives up
    };
    const std::string one = "nameserver 127.0.0.1\noptions timeout:1 attempts:2\n";
    const Case cases[] = {
        {"an answer over UDP", Mode::answer, one, "named.test", "10.0.0.1"},
        {"a name with a final dot", Mode::answer, one, "named.test.", "10.0.0.1"},
        {"a name in search domains", Mode::answer, "search home.lan\n" + one, "named", "10.0.0.1"},
        {"truncated over UDP, answered over TCP", Mode::truncated_then_answer, one, "named.test", "10.0.0.1"},
        {"a CNAME", Mode::cname, one, "named.test", "10.0.0.1"},
        // Servers that take no queries beside the one that answers: asked all at once, the
        // answer comes in the first round, long before the first of them would time out.
        {"all servers asked at once", Mode::answer,
         "nameserver 127.0.0.2\nnameserver 127.0.0.3\nnameserver 127.0.0.1\noptions timeout:30 attempts:1\n",
         "named.test", "10.0.0.1"},
        {"a silent server, until the attempts are done", Mode::silent, one, "named.test", nullptr, 2},
        {"truncated over UDP, TCP held, until the lookup's limit", Mode::truncated, one, "named.test", nullptr,
         kLookupSeconds},
        {"an empty label", Mode::answer, one, "named..test", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::dns::ResolverFiles files;
        files.resolv_conf = c.resolv_conf;
        const int result = fake::dns::run_isolated(files, [&] {
            const pid_t server = fake::dns::start(c.mode, {in_addr{htonl(0x0a000001)}}, true);
            EXPECT_GT(server, 0);
            const std::size_t descriptors = scratch::open_descriptors();
            const auto start = std::chrono::steady_clock::now();
            in_addr address{};
            EXPECT_EQ(look_up_name(c.lookup, address), c.address != nullptr);
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(c.waits_s));
            if (c.address != nullptr) {
                EXPECT_EQ(text_of(address), c.address);
            }
            EXPECT_EQ(scratch::open_descriptors(), descriptors);
            ::kill(server, SIGKILL);
            ::waitpid(server, nullptr, 0);
            return ::testing::Test::HasFailure() ? 1 : 0;
        }, kIsolatedMs);
        EXPECT_EQ(result, 0);
    }
}

// The hosts file comes before the name servers, and numbers need neither.
TEST(NameLookup, HostsFileFirst)
{
    fake::dns::ResolverFiles files;
    files.hosts = "127.0.0.1 localhost\n10.0.0.7 update.test\n";
    files.resolv_conf = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    const int result = fake::dns::run_isolated(files, [&] {
        const pid_t server = fake::dns::start(fake::dns::Mode::answer, {in_addr{htonl(0x0a000001)}}, true);
        EXPECT_GT(server, 0);
        struct Case {
            const char* name;
            const char* address;
        };
        const Case cases[] = {{"update.test", "10.0.0.7"}, {"other.test", "10.0.0.1"}, {"10.1.2.3", "10.1.2.3"}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            in_addr address{};
            EXPECT_TRUE(look_up_name(c.name, address));
            EXPECT_EQ(text_of(address), c.address);
        }
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }, kIsolatedMs);
    EXPECT_EQ(result, 0);
}

}  // namespace
