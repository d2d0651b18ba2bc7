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

struct ResolverConfig {
    std::array<NameServer, 3> servers{};  // asked in this order; more lines are ignored
    std::size_t server_count = 0;
    int timeout = 5;   // seconds before the next server is asked
    int attempts = 2;  // times the servers are gone through
    int ndots = 1;     // names with fewer dots are tried in the search domains first
    bool use_vc = false;  // TCP from the start
    std::array<char, 256> search{};  // the search domains, one space between each two
    std::size_t search_length = 0;

    [[nodiscard]] std::string_view search_list() const { return {search.data(), search_length}; }
};

// Reads, as the C library does, lines that begin with a keyword in the first column:
// nameserver (an IPv4 address in any form inet_aton takes, or an IPv6 one with an optional
// %interface), search and domain (whichever comes last wins; without either, the domain of
// the host name, what follows its first dot) and the options timeout:n (1 to 30),
// attempts:n (1 to 5), ndots:n (0 to 15), values beyond clamped, and use-vc. Other lines
// (comments, indented ones) are not read. Without any name server (or without the file)
// the name server is 127.0.0.1.
[[nodiscard]] ResolverConfig read_resolv_conf(const char* path);
