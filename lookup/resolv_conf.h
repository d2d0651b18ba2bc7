// The resolver's settings from resolv.conf, read as resolv.conf(5) describes them.
#pragma once
#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct NameServer {
    sa_family_t family = AF_INET;           // AF_INET or AF_INET6
    std::array<unsigned char, 16> bytes{};  // the address; an IPv4 one in the first four
    std::uint32_t scope = 0;                // the interface of an IPv6 link-local one
};

// What the search domains may fill, one space between each two: more than forty domains of
// ordinary length. Longer domains stand for themselves by their first 256 characters, which
// make every name in them too long to ask for just as the whole domain would.
inline constexpr std::size_t kSearchListSize = 2048;
inline constexpr std::size_t kLongestDomain = 256;

struct ResolverConfig {
    std::array<NameServer, 3> servers{};  // asked in this order; more lines are ignored
    std::size_t server_count = 0;
    int timeout = 5;   // seconds before the next server is asked
    int attempts = 2;  // times the servers are gone through
    int ndots = 1;     // names with fewer dots are tried in the search domains first
    bool use_vc = false;  // TCP from the start
    std::array<char, kSearchListSize> search{};  // the search domains, one space between each two
    std::size_t search_length = 0;

    [[nodiscard]] std::string_view search_list() const { return {search.data(), search_length}; }
};

// Reads, as glibc does, lines of any length that begin with a keyword in the first column,
// followed by a space or a tab: nameserver (an IPv4 address in any form inet_aton takes, or
// an IPv6 one with an optional %interface), search (its words, split at spaces and tabs
// only: a carriage return is part of a word) and domain (its first word); whichever of
// these comes last with a word wins, and without any, the domain of the host name, what
// follows its first dot. Options: timeout:n, attempts:n and ndots:n, their numbers read as
// atoi reads them (white space first, a sign, digits up to anything else), timeout 1 to 30,
// attempts 1 to 5 and ndots to 15, a negative one as glibc's four bits hold it; an option
// that begins with use-vc. Other lines (comments, indented ones) are not read, nor anything
// after a NUL byte on a line. Search domains past kSearchListSize are left out. Without any
// name server (or without the file) the name server is 127.0.0.1.
[[nodiscard]] ResolverConfig read_resolv_conf(const char* path);

// The first search domain of domains, which is taken off it; empty when there is none.
[[nodiscard]] std::string_view next_domain(std::string_view& domains);
