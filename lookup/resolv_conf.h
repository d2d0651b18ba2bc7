// The resolver's settings from resolv.conf, read as resolv.conf(5) describes them.
#pragma once
#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <string_view>

struct ResolverConfig {
    std::array<in_addr, 3> servers{};  // IPv4 name servers; more lines are ignored
    std::size_t server_count = 0;
    int timeout = 5;   // seconds before a query is sent again
    int attempts = 2;  // times a query is sent
    int ndots = 1;     // names with fewer dots are tried in the search domains
    std::array<char, 256> search{};  // the search domains, one space between each two
    std::size_t search_length = 0;

    [[nodiscard]] std::string_view search_list() const { return {search.data(), search_length}; }
};

// Reads nameserver (IPv4 ones only), search and domain (whichever comes last wins) and the
// options timeout:n (1 to 30), attempts:n (1 to 5) and ndots:n (0 to 15), values beyond
// clamped. Lines with # or ; in the first column are comments. Without any name server (or
// without the file) the name server is 127.0.0.1.
[[nodiscard]] ResolverConfig read_resolv_conf(const char* path);
