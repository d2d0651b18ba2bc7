// The one DNS query the daemon sends (an A record, class IN, recursion desired) and what it
// takes from a reply, as RFC 1035 lays the messages out. Every read is checked against the
// message's length: the bytes come from the network.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The longest query the daemon sends fits a UDP message of the classic size; an answer is
// read whole whatever its size, up to the 64 KiB that a TCP message's two-byte length allows
// (a UDP one holds less).
inline constexpr std::size_t kUdpMessageSize = 512;
inline constexpr std::size_t kMaxMessageSize = 65535;

// Writes into out a query with id for the name name.domain (name alone when domain is
// empty; a final dot of either is dropped). Returns its length, or 0 when the name has an
// empty label, a label over 63 bytes or more than 255 bytes in all, or out is too small.
[[nodiscard]] std::size_t build_query(std::span<unsigned char> out, std::string_view name,
                                      std::string_view domain, std::uint16_t id);

enum class Reply {
    address,        // an A record for the name asked for (at the end of its CNAMEs)
    no_address,     // the name has none (NXDOMAIN, or a reply without records)
    records_only,   // records, but no A record for the name (a CNAME alone, say): an answer
                    // all the same, which the C library takes as the last word on the name
    servfail,       // SERVFAIL: the server could not find out
    server_failed,  // REFUSED and the like, or records that cannot be read
    truncated,      // to be asked again over TCP
    not_ours,       // not a reply to this query: another id, another question, no reply
};

// Reads reply as an answer to query (a message build_query made). On Reply::address,
// address holds the first A record of the name asked for or, when it is an alias, of
// the name the CNAME records before it lead to.
[[nodiscard]] Reply read_reply(std::span<const unsigned char> reply, std::span<const unsigned char> query,
                               in_addr& address);
