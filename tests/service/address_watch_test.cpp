// Which of the kernel's route notices count as a change of the address the server may see:
// datagrams laid out here byte by byte, as the kernel sends them.
#include "service/address_watch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Message types and the numbers in their bodies, as the kernel's interface fixes them.
constexpr std::uint16_t kNewAddr = 20, kDelAddr = 21, kNewRoute = 24, kDelRoute = 25, kNewLink = 16, kDone = 3;
constexpr unsigned char kInet = 2, kInet6 = 10;
constexpr unsigned char kUniverse = 0, kLink = 253, kHost = 254;
constexpr unsigned char kMainTable = 254, kLocalTable = 255;

template <class T>
void put(Bytes& out, T value)
{
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));  // netlink numbers are in the host's byte order
    out.insert(out.end(), raw, raw + sizeof(T));
}

// One message: the 16-byte header, then body, padded to 4 bytes.
Bytes message(std::uint16_t type, const Bytes& body)
{
    Bytes m;
    put<std::uint32_t>(m, static_cast<std::uint32_t>(16 + body.size()));
    put<std::uint16_t>(m, type);
    put<std::uint16_t>(m, 0);  // flags
    put<std::uint32_t>(m, 0);  // sequence
    put<std::uint32_t>(m, 0);  // the kernel's port
    m.insert(m.end(), body.begin(), body.end());
    m.resize((m.size() + 3) & ~std::size_t{3}, 0);
    return m;
}

// An address notice: family, prefix length, flags, scope, interface index, then the
// address attribute (length 8, type 1, four bytes).
Bytes address(std::uint16_t type, unsigned char family, unsigned char scope, std::uint32_t index)
{
    Bytes body = {family, 24, 0, scope};
    put<std::uint32_t>(body, index);
    put<std::uint16_t>(body, 8);
    put<std::uint16_t>(body, 1);
    body.insert(body.end(), {198, 51, 100, 7});
    return message(type, body);
}

// A route notice: family, destination length, source length, tos, table, protocol, scope,
// type, flags.
Bytes route(std::uint16_t type, unsigned char family, unsigned char dst_len, unsigned char table)
{
    Bytes body = {family, dst_len, 0, 0, table, 3 /* boot */, kUniverse, 1 /* unicast */};
    put<std::uint32_t>(body, 0);
    return message(type, body);
}

// m with the header's length set to length, whatever its bytes are.
Bytes with_length(Bytes m, std::uint32_t length)
{
    std::memcpy(m.data(), &length, sizeof length);
    return m;
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(AddressWatch, WhichNoticesCount)
{
    struct Case {
        std::string name;
        Bytes datagram;
        bool counts;
    };
    const Bytes new_on_eth = address(kNewAddr, kInet, kUniverse, 2);
    const Case cases[] = {
        {"a new address on an interface", new_on_eth, true},
        {"an address gone from an interface", address(kDelAddr, kInet, kUniverse, 3), true},
        {"a link-scope address on an interface", address(kNewAddr, kInet, kLink, 2), true},
        {"a new address on the loopback", address(kNewAddr, kInet, kUniverse, 1), false},
        {"an address of host scope elsewhere", address(kNewAddr, kInet, kHost, 2), false},
        {"an IPv6 address", address(kNewAddr, kInet6, kUniverse, 2), false},
        {"a new default route", route(kNewRoute, kInet, 0, kMainTable), true},
        {"the default route gone", route(kDelRoute, kInet, 0, kMainTable), true},
        {"a route to a network", route(kNewRoute, kInet, 24, kMainTable), false},
        {"a default route of another table", route(kNewRoute, kInet, 0, 100), false},
        {"a local route", route(kNewRoute, kInet, 0, kLocalTable), false},
        {"an IPv6 default route", route(kNewRoute, kInet6, 0, kMainTable), false},
        {"a link", message(kNewLink, Bytes(16, 0)), false},
        {"the change behind others in one datagram",
         joined({route(kNewRoute, kInet, 24, kMainTable), message(kDone, {}), new_on_eth}), true},
        {"nothing", {}, false},
        {"a header cut short", Bytes(new_on_eth.begin(), new_on_eth.begin() + 12), false},
        {"a body cut short", with_length(Bytes(new_on_eth.begin(), new_on_eth.begin() + 20), 20), false},
        {"a length past the datagram", with_length(new_on_eth, 200), false},
        {"a length shorter than a header", with_length(new_on_eth, 8), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(holds_address_change(c.datagram), c.counts);
    }
}

}  // namespace
