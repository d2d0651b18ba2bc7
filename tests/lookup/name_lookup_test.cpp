// The static builds' own name lookup, called directly: numbers as addresses, the hosts
// file, resolv.conf, the query and the reading of replies (on hand-written bytes), and
// lookups against the fake name server in private namespaces.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_dns.h"
#include "tests/support/scratch.h"
#include "lookup/dns_lookup.h"
#include "lookup/dns_message.h"
#include "lookup/dotted_address.h"
#include "lookup/hosts_file.h"
#include "lookup/ipv6_address.h"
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

TEST(NameLookup, AddressTextReadAsInetPtonReadsIt)
{
    struct Case {
        const char* text;
        Ipv6Bytes six;   // when six_ok
        bool six_ok;
        const char* v4;  // the strict dotted quad, nullptr: not one
    };
    const Ipv6Bytes zero{};
    const Case cases[] = {
        {"::", zero, true, nullptr},
        {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, nullptr},
        {"::ffff:127.0.0.5", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 5}, true, nullptr},
        {"2001:DB8::a:53", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 0x53}, true, nullptr},
        {"fe80::", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, nullptr},
        {"1:2:3:4:5:6:7:8", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, true, nullptr},
        {"1:2:3:4:5:6:1.2.3.4", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4}, true, nullptr},
        {"1:2:3:4:5:6:7::", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}, true, nullptr},
        {"1:2:3:4:5:6:7:8:9", zero, false, nullptr}, {"1:2:3:4:5:6:7", zero, false, nullptr},
        {"1::2::3", zero, false, nullptr},           {":1::", zero, false, nullptr},
        {"1:", zero, false, nullptr},                {":::", zero, false, nullptr},
        {"12345::", zero, false, nullptr},           {"1:2:3:4:5:6:7:1.2.3.4", zero, false, nullptr},
        {"::1.2.3", zero, false, nullptr},           {"::ffff:127.000.0.5", zero, false, nullptr},
        {"g::", zero, false, nullptr},               {"1:2:3:4:5:6:7:8::", zero, false, nullptr},
        {"", zero, false, nullptr},                  {"fe80::1%eth0", zero, false, nullptr},
        {"10.0.0.1", zero, false, "10.0.0.1"},       {"0.0.0.0", zero, false, "0.0.0.0"},
        {"255.255.255.255", zero, false, "255.255.255.255"},
        {"127.000.000.010", zero, false, nullptr},   {"127.3", zero, false, nullptr},
        {"0x7f.0.0.1", zero, false, nullptr},        {"1.2.3.256", zero, false, nullptr},
        {"1.2.3.4.", zero, false, nullptr},          {"1.2.3.1234", zero, false, nullptr},
        {"2130706433", zero, false, nullptr},        {" 1.2.3.4", zero, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Ipv6Bytes six{};
        EXPECT_EQ(parse_ipv6(c.text, six), c.six_ok);
        EXPECT_EQ(six, c.six);
        in_addr v4{};
        EXPECT_EQ(parse_quad(c.text, v4), c.v4 != nullptr);
        if (c.v4 != nullptr) {
            EXPECT_EQ(text_of(v4), c.v4);
        }
        // The C library agrees.
        EXPECT_EQ(::inet_pton(AF_INET6, c.text, six.data()) == 1, c.six_ok);
        EXPECT_EQ(::inet_pton(AF_INET, c.text, &v4) == 1, c.v4 != nullptr);
    }
}

TEST(NameLookup, HostsFile)
{
    const scratch::Dir dir("ddnsd-hosts");
    // A line longer than any buffer of the reader's, with names at its end: read whole, so
    // its last words are names of its address, not a line of their own.
    const std::string long_line = "10.0.0.66 " + std::string(600, 'x') + " 10.0.0.67 tail.test long.test\n";
    const std::string too_long(300, 'y');  // longer than any name: matches nothing
    const std::string hosts = "# 10.0.0.99 update.test\n"
                              "127.0.0.1\tlocalhost\n"
                              "fe80::1 update.test link.test\n"
                              "::1 six.test\n"
                              "::ffff:10.0.0.9 mapped.test\n"
                              "10.0.0.1 update.test Alias.Test # 10.0.0.98 comment.test\n"
                              "10.0.0.2 update.test second.test\n"
                              "not-an-address other.test\n"
                              "127.1 short.test\n"
                              "010.0.0.1 padded.test\n"
                              "10.0.0.256 big.test\n"
                              "  10.0.0.3   spaced.test\t\ttabbed.test  \r\n" +
                              long_line +
                              "10.0.0.4 long.test\n" +
                              "10.0.0.6 " + too_long + " " + too_long + "\n" +
                              std::string("10.0.0.8 nul.test\0 after-nul.test\n\0 10.0.0.9 line-nul.test\n", 59) +
                              "10.0.0.5 last.test";  // no newline at the end
    const std::string path = dir.write("hosts", hosts);
    struct Case {
        const char* name;
        const char* address;  // nullptr: not found
    };
    const Case cases[] = {
        {"update.test", "10.0.0.1"},  {"UPDATE.TEST", "10.0.0.1"},   {"alias.test", "10.0.0.1"},
        {"second.test", "10.0.0.2"},  {"spaced.test", "10.0.0.3"},   {"tabbed.test", "10.0.0.3"},
        {"long.test", "10.0.0.66"},   {"tail.test", "10.0.0.66"},    {"last.test", "10.0.0.5"},
        {"localhost", "127.0.0.1"},   {"six.test", "127.0.0.1"},     {"mapped.test", "10.0.0.9"},
        {"link.test", nullptr},       {"comment.test", nullptr},     {"other.test", nullptr},
        {"short.test", nullptr},      {"padded.test", nullptr},      {"big.test", nullptr},
        {"10.0.0.67", "10.0.0.66"},   {"update", nullptr},           {"test", nullptr},
        {"nul.test", "10.0.0.8"},     {"after-nul.test", nullptr},   {"line-nul.test", nullptr},
        {"", nullptr},                {"not-an-address", nullptr},   {too_long.c_str(), nullptr},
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

// A name server as text: its address, and %interface when it has one.
std::string text_of(const NameServer& server)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(server.family, server.bytes.data(), text, sizeof text) == nullptr)
        return "?";
    return text + (server.scope != 0 ? "%" + std::to_string(server.scope) : "");
}

TEST(NameLookup, ResolvConf)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> servers;
        int timeout, attempts, ndots;
        std::string search;
        bool use_vc = false;
        std::string host_name = "box";  // one without a domain gives no search domain
    };
    const std::string long_domain(250, 'd');
    std::string seven_long;  // past what the search list holds with the eighth
    for (int i = 0; i < 7; ++i)
        seven_long += " " + long_domain;
    const Case cases[] = {
        {"empty", "", {"127.0.0.1"}, 5, 2, 1, ""},
        {"three servers at most, in their order, of either family",
         "nameserver 10.0.0.1\nnameserver ::1\nnameserver 10.0.0.2\nnameserver 10.0.0.3\nnameserver 10.0.0.4\n",
         {"10.0.0.1", "::1", "10.0.0.2"}, 5, 2, 1, ""},
        {"IPv6 servers, an interface by name or number",
         "nameserver 2001:db8::53\nnameserver fe80::1%lo\nnameserver fe80::2%7\n",
         {"2001:db8::53", "fe80::1%1", "fe80::2%7"}, 5, 2, 1, ""},
        {"IPv4 servers in the forms inet_aton reads", "nameserver 127.1\nnameserver 0x7f.0.0.2\nnameserver 1.2.3.4.5\n",
         {"127.0.0.1", "127.0.0.2"}, 5, 2, 1, ""},
        {"options", "options timeout:3 attempts:4 ndots:2\n", {"127.0.0.1"}, 3, 4, 2, ""},
        {"options over several lines", "options timeout:3\noptions rotate attempts:1 edns0 use-vc\n",
         {"127.0.0.1"}, 3, 1, 1, "", true},
        {"options clamped", "options timeout:0 attempts:99 ndots:99999999999999999999\n", {"127.0.0.1"}, 1, 5, 15,
         ""},
        {"option numbers read as atoi reads them", "options timeout: attempts:x ndots:-1 timeout:2s use-vcs\n",
         {"127.0.0.1"}, 2, 1, 15, "", true},
        {"a negative ndots in four bits, space before a number",
         "options ndots:-13 timeout:\t7 attempts:+3\noptions ndots:-16\n", {"127.0.0.1"}, 7, 3, 0, ""},
        {"the last search line wins", "search a.test b.test\ndomain c.test\n", {"127.0.0.1"}, 5, 2, 1, "c.test"},
        {"the last domain line wins", "domain c.test\nsearch  a.test\tb.test \n", {"127.0.0.1"}, 5, 2, 1,
         "a.test b.test"},
        {"search domains that do not fit are left out, a long one cut",
         "search a.test " + std::string(300, 'e') + seven_long + " " + long_domain + " b.test\n", {"127.0.0.1"}, 5, 2,
         1, "a.test " + std::string(256, 'e') + seven_long},
        {"a domain line's first word", "domain a.test b.test\n", {"127.0.0.1"}, 5, 2, 1, "a.test"},
        {"a search line without words is not read", "search a.test\nsearch \t\nsearch\ndomain\n", {"127.0.0.1"}, 5,
         2, 1, "a.test"},
        {"carriage returns belong to words", "search a.test\r b.test\r\ndomain\r\n", {"127.0.0.1"}, 5, 2, 1,
         "a.test\r b.test\r"},
        {"a NUL byte ends a line", std::string("nameserver 10.0.0.1\0 x\nsearch a.test\0b.test\nnameserver 10.0.0.2\n", 64),
         {"10.0.0.1", "10.0.0.2"}, 5, 2, 1, "a.test"},
        {"a line of any length", "options" + std::string(600, ' ') + "ndots:4\nsearch " + long_domain + " " +
         long_domain + " a.test\n", {"127.0.0.1"}, 5, 2, 4, long_domain + " " + long_domain + " a.test"},
        {"without search or domain, the host name's domain", "nameserver 10.0.0.1\n", {"10.0.0.1"}, 5, 2, 1,
         "home.lan", false, "box.home.lan"},
        {"a search line goes before the host name's domain", "search a.test\n", {"127.0.0.1"}, 5, 2, 1, "a.test",
         false, "box.home.lan"},
        {"comments, tabs, and a carriage return that makes a word no address",
         "# nameserver 10.0.0.9\n; nameserver 10.0.0.8\nnameserver\t10.0.0.7\r\nnameserver 10.0.0.6 # here\n",
         {"10.0.0.6"}, 5, 2, 1, ""},
        {"indented lines are not read",
         "  nameserver 10.0.0.9\n\tsearch a.test\n options ndots:3 use-vc\nnameserver 10.0.0.1\n", {"10.0.0.1"}, 5, 2,
         1, ""},
        {"no keyword", "nameservers 10.0.0.1\nnameserver\n", {"127.0.0.1"}, 5, 2, 1, ""},
    };
    const scratch::Dir dir("ddnsd-resolv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("resolv.conf", c.text);
        fake::dns::ResolverFiles files;
        files.host_name = c.host_name;
        const int result = fake::dns::run_isolated(files, [&] {
            const ResolverConfig config = read_resolv_conf(path.c_str());
            std::vector<std::string> servers;
            for (std::size_t i = 0; i < config.server_count; ++i)
                servers.push_back(text_of(config.servers[i]));
            EXPECT_EQ(servers, c.servers);
            EXPECT_EQ(config.timeout, c.timeout);
            EXPECT_EQ(config.attempts, c.attempts);
            EXPECT_EQ(config.ndots, c.ndots);
            EXPECT_EQ(config.search_list(), c.search);
            EXPECT_EQ(config.use_vc, c.use_vc);
            return servers == c.servers && config.timeout == c.timeout && config.attempts == c.attempts &&
                           config.ndots == c.ndots && config.search_list() == c.search && config.use_vc == c.use_vc
                       ? 0
                       : 1;
        }, kIsolatedMs);
        EXPECT_EQ(result, 0);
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
         Reply::records_only},
        {"a CNAME alone", header(0x81, 0x80, 1, 1) + kQuestion + record(kToQuestion, 5, alias), Reply::records_only},
        {"no records", header(0x81, 0x80, 1, 0) + kQuestion, Reply::no_address},
        {"NXDOMAIN", header(0x81, 0x83, 1, 0) + kQuestion, Reply::no_address},
        {"SERVFAIL", header(0x81, 0x82, 1, 0) + kQuestion, Reply::servfail},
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
        // Servers whose port is closed: the refusal ends their turn at once, long before
        // they would time out.
        {"servers that refuse are passed at once", Mode::answer,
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

// What the C library's own resolver (gethostbyname, through NSS) gives for name: its first
// address, or "" for none. It runs in a process of its own, so nothing the resolver keeps
// from one lookup (the files it read, its state) carries over to the next.
std::string glibc_lookup(const std::string& name)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return "(no pipe)";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const hostent* host = ::gethostbyname(name.c_str());
        in_addr address{};
        if (host != nullptr && host->h_addrtype == AF_INET && host->h_addr_list[0] != nullptr) {
            std::memcpy(&address, host->h_addr_list[0], sizeof address);
            (void)!::write(ends[1], &address, sizeof address);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    in_addr address{};
    const ssize_t n = child > 0 ? ::read(ends[0], &address, sizeof address) : -1;
    ::close(ends[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return n == sizeof address ? text_of(address) : "";
}

in_addr v4(const char* text)
{
    in_addr address{};
    (void)::inet_pton(AF_INET, text, &address);
    return address;
}

// The same files and name servers, the C library's lookup and the daemon's own: the same
// address, the one written down by hand.
TEST(NameLookup, SameAsTheCLibrary)
{
    using fake::dns::Mode;
    using fake::dns::Server;
    // By default one server on 127.0.0.1 that gives 10.0.0.1 for every name.
    const std::vector<Server> one = {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {}, 0}};
    const Server::Name home2 = {"update.home.lan", Mode::answer, {v4("10.0.0.2")}};
    const std::string quick = "options timeout:1 attempts:1\n";
    const std::string long_line = "10.0.0.4 " + std::string(600, 'x') + " update.test\n";
    std::vector<in_addr> many;  // a TCP answer of more than 1024 bytes, 10.0.0.3 first
    for (int i = 0; i < 100; ++i)
        many.push_back(v4(i == 0 ? "10.0.0.3" : "10.8.8.8"));
    // update.home.lan's answer with other records before its address: over TCP, 4.3 KiB with
    // the address past the first 4096 bytes; over UDP, 560 bytes sent whole.
    Server::Name home2_far = home2;
    home2_far.padding = 4300;
    Server::Name home2_past_512 = home2;
    home2_past_512.padding = 500;
    Server big_udp = one[0];
    big_udp.udp_limit = 1232;
    big_udp.names = {home2_past_512};
    // Six search domains of 46 characters before home.lan, which starts at the 283rd.
    std::string six_domains;
    std::vector<Server::Name> six_missing;
    for (char c = 'a'; c < 'g'; ++c) {
        const std::string domain = std::string(42, c) + ".lan";
        six_domains += domain + " ";
        six_missing.push_back({"update." + domain, Mode::nxdomain, {}});
    }
    six_missing.push_back(home2);
    // A domain that makes update's candidate 254 characters: one too many for a query.
    const std::string label63(63, 'l');
    const std::string too_long_domain = label63 + "." + label63 + "." + label63 + "." + std::string(55, 'l');
    struct Case {
        const char* what;
        std::string hosts;
        std::string resolv_conf;
        std::vector<Server> servers;
        const char* name;
        const char* address;  // "": none
        std::string host_name = "box";
    };
    const Case cases[] = {
        // The hosts file.
        {"hosts: a dotted quad", "10.0.0.7 update.test\n", "", one, "update.test", "10.0.0.7"},
        {"hosts: a zero-padded quad is no address", "127.000.000.010 update.test\n", "", one, "update.test",
         "10.0.0.1"},
        {"hosts: a short form is no address", "127.3 update.test\n", "", one, "update.test", "10.0.0.1"},
        {"hosts: a hexadecimal part is no address", "0x7f.0.0.1 update.test\n", "", one, "update.test",
         "10.0.0.1"},
        {"hosts: ::1 is 127.0.0.1", "::1 update.test\n10.0.0.7 update.test\n", "", one, "update.test",
         "127.0.0.1"},
        {"hosts: a mapped IPv4 address", "::ffff:127.0.0.5 update.test\n", "", one, "update.test", "127.0.0.5"},
        {"hosts: other IPv6 addresses are skipped", "fe80::1 update.test\n2001:db8::1 update.test\n", "", one,
         "update.test", "10.0.0.1"},
        {"hosts: a long line", long_line, "", one, "update.test", "10.0.0.4"},
        // Name servers answering in their ways.
        {"a CNAME", "", "", {{"127.0.0.1", Mode::cname, {v4("10.0.0.1")}, {}, 0}}, "update.test", "10.0.0.1"},
        {"no such name", "", "", {{"127.0.0.1", Mode::nxdomain, {}, {}, 0}}, "update.test", ""},
        {"an empty answer", "", "", {{"127.0.0.1", Mode::no_records, {}, {}, 0}}, "update.test", ""},
        {"a silent server", "", quick, {{"127.0.0.1", Mode::silent, {}, {}, 0}}, "update.test", ""},
        {"a failing server", "", "", {{"127.0.0.1", Mode::servfail, {}, {}, 0}}, "update.test", ""},
        {"a TCP answer over 1024 bytes", "", "", {{"127.0.0.1", Mode::answer, many, {}, 0}}, "update.test",
         "10.0.0.3"},
        {"use-vc asks over TCP", "", "options use-vc\n" + quick, {{"127.0.0.1", Mode::tcp_only, {v4("10.0.0.1")}, {}, 0}},
         "update.test", "10.0.0.1"},
        // Several name servers: in order, the next when one fails.
        {"the first server's answer, though a later one is quicker", "",
         "nameserver 127.0.0.2\nnameserver 127.0.0.1\noptions timeout:3 attempts:1\n",
         {{"127.0.0.2", Mode::answer, {v4("10.0.0.2")}, {}, 500}, one[0]}, "update.test", "10.0.0.2"},
        {"the next server after a silent one", "", "nameserver 127.0.0.2\nnameserver 127.0.0.1\n" + quick,
         {{"127.0.0.2", Mode::silent, {}, {}, 0}, one[0]}, "update.test", "10.0.0.1"},
        {"the next server after a failing one", "", "nameserver 127.0.0.2\nnameserver 127.0.0.1\n",
         {{"127.0.0.2", Mode::servfail, {}, {}, 0}, one[0]}, "update.test", "10.0.0.1"},
        {"an IPv6 name server", "", "nameserver ::1\n", {{"::1", Mode::answer, {v4("10.0.0.1")}, {}, 0}},
         "update.test", "10.0.0.1"},
        {"IPv4 and IPv6 name servers in order", "", "nameserver ::1\nnameserver 127.0.0.2\n",
         {{"::1", Mode::refused, {}, {}, 0}, {"127.0.0.2", Mode::answer, {v4("10.0.0.2")}, {}, 0}}, "update.test",
         "10.0.0.2"},
        // resolv.conf's keywords begin lines.
        {"indented lines are not read", "",
         " search home.lan\n\tnameserver 127.0.0.2\nnameserver 127.0.0.1\n  options ndots:5\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {home2}, 0},
          {"127.0.0.2", Mode::answer, {v4("10.0.0.2")}, {}, 0}},
         "update", "10.0.0.1"},
        // Search domains.
        {"a short name in the search domain", "", "search home.lan\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {home2}, 0}}, "update", "10.0.0.2"},
        {"without search or domain, the host name's domain", "", "",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {home2}, 0}}, "update", "10.0.0.2", "box.home.lan"},
        {"a name with enough dots, then the search domains", "", "search home.lan\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")},
           {{"update.test", Mode::nxdomain, {}}, {"update.test.home.lan", Mode::answer, {v4("10.0.0.2")}}}, 0}},
         "update.test", "10.0.0.2"},
        {"SERVFAIL in the search domain, then the name alone", "", "search home.lan\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {{"update.home.lan", Mode::servfail, {}}}, 0}}, "update",
         "10.0.0.1"},
        {"REFUSED in the search domain, then the name alone", "", "search home.lan\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {{"update.home.lan", Mode::refused, {}}}, 0}}, "update",
         "10.0.0.1"},
        {"no answer in the search domain, then the name alone", "", "search home.lan\n" + quick,
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {{"update.home.lan", Mode::silent, {}}}, 0}}, "update",
         "10.0.0.1"},
        {"SERVFAIL in one search domain, then the next", "", "search one.lan home.lan\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {{"update.one.lan", Mode::servfail, {}}, home2}, 0}},
         "update", "10.0.0.2"},
        {"REFUSED in one search domain: the name alone next", "", "search one.lan home.lan\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {{"update.one.lan", Mode::refused, {}}, home2}, 0}},
         "update", "10.0.0.1"},
        {"no answer in one search domain: the name alone next", "", "search one.lan home.lan\n" + quick,
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {{"update.one.lan", Mode::silent, {}}, home2}, 0}},
         "update", "10.0.0.1"},
        {"an empty answer in one search domain, then the next", "", "search one.lan home.lan\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {{"update.one.lan", Mode::no_records, {}}, home2}, 0}},
         "update", "10.0.0.2"},
        // A reply that holds records is an answer, whatever they are: glibc's search ends
        // there, without an address, and asks neither the next domain nor the name alone.
        {"a CNAME alone in one search domain ends the search", "", "search one.lan home.lan\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {{"update.one.lan", Mode::cname_only, {}}, home2}, 0}},
         "update", ""},
        // Over TCP a SERVFAIL is the server's last word, so the dead server after it is never
        // asked, and the search goes on as after any SERVFAIL.
        {"use-vc: SERVFAIL, then a dead server: the next search domain", "",
         "nameserver 127.0.0.1\nnameserver 127.0.0.2\nsearch one.lan home.lan\noptions use-vc\n" + quick,
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {{"update.one.lan", Mode::servfail, {}}, home2}, 0}},
         "update", "10.0.0.2"},
        {"a CNAME alone for the name alone ends the search", "", "search home.lan\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")},
           {{"update.test", Mode::cname_only, {}}, {"update.test.home.lan", Mode::answer, {v4("10.0.0.2")}}}, 0}},
         "update.test", ""},
        {"use-vc: REFUSED is the last word too, then the name alone", "",
         "nameserver 127.0.0.1\nnameserver 127.0.0.2\nsearch one.lan home.lan\noptions use-vc\n" + quick,
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {{"update.one.lan", Mode::refused, {}}, home2}, 0},
          {"127.0.0.2", Mode::answer, {v4("10.0.0.3")}, {}, 0}},
         "update", "10.0.0.1"},
        // Without use-vc, a SERVFAIL over TCP after a truncated reply sends glibc on to the
        // next server, as a SERVFAIL over UDP does.
        {"a SERVFAIL over TCP after a truncated reply: the next server", "",
         "nameserver 127.0.0.1\nnameserver 127.0.0.2\nsearch one.lan home.lan\n" + quick,
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {{"update.one.lan", Mode::servfail, {}}, home2}, 0, 12},
          {"127.0.0.2", Mode::answer, {v4("10.0.0.3")}, {}, 0}},
         "update", "10.0.0.3"},
        {"the name alone is not asked twice", "", "search home.lan\noptions ndots:1\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")},
           {{"update.test", Mode::servfail, {}}, {"update.test.home.lan", Mode::nxdomain, {}}}, 0}},
         "update.test", ""},
        {"a cluster's ndots:5, every search domain failing", "",
         "search ns.svc.cluster.local svc.cluster.local cluster.local\noptions ndots:5\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")},
           {{"update.example.test.ns.svc.cluster.local", Mode::servfail, {}},
            {"update.example.test.svc.cluster.local", Mode::nxdomain, {}},
            {"update.example.test.cluster.local", Mode::servfail, {}}},
           0}},
         "update.example.test", "10.0.0.1"},
        // Read as glibc reads resolv.conf and the hosts file.
        {"a search line over 511 bytes", "", "search home.lan" + std::string(520, ' ') + "other.lan\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {home2}, 0}}, "update", "10.0.0.2"},
        {"a 7th search domain, past 256 characters", "", "search " + six_domains + "home.lan\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, six_missing, 0}}, "update", "10.0.0.2"},
        {"a carriage return after a name server's address", "",
         "nameserver 127.0.0.2\r\nnameserver 127.0.0.1\n",
         {{"127.0.0.2", Mode::answer, {v4("10.0.0.2")}, {}, 0}, one[0]}, "update.test", "10.0.0.1"},
        {"a carriage return after a search domain is part of it", "", "search home.lan\r\n",
         {{"127.0.0.1", Mode::nxdomain, {v4("10.0.0.1")}, {{"update", Mode::answer, {}}, home2}, 0}}, "update",
         "10.0.0.1"},
        {"a search domain after a dot", "", "search .home.lan\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {home2}, 0}}, "update", "10.0.0.2"},
        {"an empty search line after one with domains", "", "search home.lan\nsearch \n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {home2}, 0}}, "update", "10.0.0.2"},
        {"an empty search line, then the host name's domain", "", "search\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {home2}, 0}}, "update", "10.0.0.2", "box.home.lan"},
        {"a domain line's first word alone", "", "domain one.lan home.lan\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {{"update.one.lan", Mode::nxdomain, {}}, home2}, 0}},
         "update", "10.0.0.1"},
        {"ndots:3x is 3", "", "search home.lan\noptions ndots:3x\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {{"update.example.test.home.lan", Mode::answer, {v4("10.0.0.2")}}}, 0}},
         "update.example.test", "10.0.0.2"},
        {"ndots:-1", "", "search home.lan\noptions ndots:-1\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {{"update.example.test.home.lan", Mode::answer, {v4("10.0.0.2")}}}, 0}},
         "update.example.test", "10.0.0.2"},
        {"ndots:-13, of which glibc keeps four bits: 3", "", "search home.lan\noptions ndots:-13\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {{"update.example.test.home.lan", Mode::answer, {v4("10.0.0.2")}}}, 0}},
         "update.example.test", "10.0.0.2"},
        {"ndots: 3, a space before the number", "", "search home.lan\noptions ndots: 3\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {{"update.example.test.home.lan", Mode::answer, {v4("10.0.0.2")}}}, 0}},
         "update.example.test", "10.0.0.2"},
        {"use-vcs", "", "options use-vcs\n" + quick, {{"127.0.0.1", Mode::tcp_only, {v4("10.0.0.1")}, {}, 0}},
         "update.test", "10.0.0.1"},
        {"a search candidate of 254 characters: the name alone next", "",
         "search " + too_long_domain + " home.lan\n", {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {home2}, 0}},
         "update", "10.0.0.1"},
        {"a TCP answer with its address past 4096 bytes", "", "search home.lan\n",
         {{"127.0.0.1", Mode::answer, {v4("10.0.0.1")}, {home2_far}, 0}}, "update", "10.0.0.2"},
        {"a UDP answer of 560 bytes", "", "search home.lan\n", {big_udp}, "update", "10.0.0.2"},
        {"hosts: a NUL byte ends the line", std::string("10.0.0.7 other.test\0 update.test\n", 33), "", one,
         "update.test", "10.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::dns::ResolverFiles files;
        files.hosts = "127.0.0.1 localhost\n" + c.hosts;
        files.resolv_conf = c.resolv_conf.find("nameserver") == std::string::npos
                                ? "nameserver 127.0.0.1\n" + c.resolv_conf
                                : c.resolv_conf;
        files.host_name = c.host_name;
        const int result = fake::dns::run_isolated(files, [&] {
            std::vector<pid_t> servers;
            for (const Server& s : c.servers) {
                servers.push_back(fake::dns::start(s, true));
                EXPECT_GT(servers.back(), 0) << s.address;
            }
            in_addr address{};
            const std::string own = look_up_name(c.name, address) ? text_of(address) : "";
            const std::string theirs = glibc_lookup(c.name);
            EXPECT_EQ(theirs, c.address) << "the C library";
            EXPECT_EQ(own, c.address) << "the daemon's own lookup";
            for (const pid_t server : servers) {
                ::kill(server, SIGKILL);
                ::waitpid(server, nullptr, 0);
            }
            // Not HasFailure(): this process inherited the failures of earlier cases.
            return own == c.address && theirs == c.address ? 0 : 1;
        }, kIsolatedMs);
        EXPECT_EQ(result, 0);
    }
}

}  // namespace
