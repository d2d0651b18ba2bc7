/*
 * Writes the groups left to right into a zeroed 16-byte buffer, with no room left for a "::", only
 * its offset kept. Once the text is read, the bytes after that offset move to the end. A dotted
 * tail goes through parse_quad, whose result is already in network order. The caller's address
 * changes only on success.
 */
#include "lookup/ipv6_address.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "lookup/dotted_address.h"

namespace {

constexpr std::size_t kNone = std::string_view::npos;  // no "::" seen

unsigned hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return 16;
}

}  // namespace

bool parse_ipv6(std::string_view text, Ipv6Bytes& address)
{
    Ipv6Bytes bytes{};
    std::size_t at = 0;       // bytes written
    std::size_t gap = kNone;  // where "::" stands among them
    if (text.size() >= 2 && text[0] == ':' && text[1] == ':') {
        // The loop takes a "::" only after a group, so a leading one is read here; "::" alone
        // skips the loop and gives all zeros.
        gap = 0;
        text.remove_prefix(2);
    }
    while (!text.empty()) {
        const std::size_t length = std::min(text.find(':'), text.size());
        if (length == text.size() && text.find('.') != std::string_view::npos) {
            // The last four bytes as an IPv4 address.
            in_addr v4{};
            if (at > 12 || !parse_quad(text, v4))
                return false;
            std::memcpy(bytes.data() + at, &v4, sizeof v4);
            at += sizeof v4;
            break;
        }
        // An empty group is a third colon or a single leading one; with at over 14 a ninth group
        // would run past the buffer.
        if (length == 0 || length > 4 || at > 14)
            return false;
        unsigned group = 0;
        for (const char c : std::string_view(text.data(), length)) {
            const unsigned digit = hex_value(c);
            if (digit > 15)
                return false;
            group = group << 4 | digit;
        }
        bytes[at++] = static_cast<unsigned char>(group >> 8);
        bytes[at++] = static_cast<unsigned char>(group);
        text.remove_prefix(length);
        if (text.empty())
            break;
        text.remove_prefix(1);  // the colon
        if (!text.empty() && text[0] == ':') {
            if (gap != kNone)
                return false;
            gap = at;
            text.remove_prefix(1);
        } else if (text.empty()) {
            return false;  // a single colon at the end
        }
    }
    if (gap == kNone ? at != bytes.size() : at == bytes.size())
        return false;  // too few groups, or "::" standing for none
    // What came after "::" moves to the end; the gap between is zeros.
    if (gap != kNone) {
        // "1::2" has at 4 and gap 2: bytes 2 and 3 move to 14 and 15, then 2 to 13 are cleared. A
        // long tail overlaps its new place, hence memmove.
        const std::size_t tail = at - gap;
        std::memmove(bytes.data() + bytes.size() - tail, bytes.data() + gap, tail);
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(gap),
                  bytes.end() - static_cast<std::ptrdiff_t>(tail), 0);
    }
    address = bytes;
    return true;
}
