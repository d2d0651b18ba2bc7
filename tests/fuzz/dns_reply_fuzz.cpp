// Feeds arbitrary bytes to the DNS reply reader as a reply to the daemon's query for one name.
// The query takes its id from the reply's first two bytes, so the reader gets past the id
// check and into the records.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "lookup/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint16_t id = size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 0;
    std::array<unsigned char, kUdpMessageSize> query{};
    const std::size_t query_size = build_query(query, "update.example.net", {}, id);
    if (query_size == 0)
        std::abort();
    // Exactly the bytes received, on the heap, so the sanitizer sees any read past them.
    const std::vector<unsigned char> reply(data, data + (size < kMaxMessageSize ? size : kMaxMessageSize));
    in_addr address{};
    (void)read_reply(reply, std::span(query).first(query_size), address);
    return 0;
}
