// IPv6 addresses written as text, read without the C library's inet_pton (which a static
// build would otherwise take in only for this).
#pragma once
#include <array>
#include <string_view>

using Ipv6Bytes = std::array<unsigned char, 16>;

// Reads text as inet_pton does for IPv6: eight groups of one to four hexadecimal digits
// separated by colons, one "::" standing for one or more zero groups, and an IPv4 address
// in four decimal parts in place of the last two groups. Returns false for anything else.
[[nodiscard]] bool parse_ipv6(std::string_view text, Ipv6Bytes& address);
