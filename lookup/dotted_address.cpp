/*
 * Turns IPv4 text into a network-order in_addr by two separate readers: one takes up to four parts
 * in three bases, the other exactly four plain decimal bytes. Both eat their own view of the text
 * from the front and build the value in host order. address is stored only at the very end, so a
 * false return leaves it as it was.
 */
#include "lookup/dotted_address.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>

namespace {

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Above every base, so the caller's one test, digit at or over base, refuses non-digits and an
    // 8 in an octal part alike.
    return 99;
}

// One part, taken off the front of text; false when it is no number or above 32 bits.
bool read_part(std::string_view& text, std::uint32_t& value)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    int base = 10;
    if (text.size() > 1 && text[0] == '0') {
        base = 8;
        if (text[1] == 'x' || text[1] == 'X') {
            base = 16;
            text.remove_prefix(2);
            if (text.empty() || digit_value(text[0]) >= base)
                return false;  // "0x" alone
        }
    }
    std::uint64_t sum = 0;
    while (!text.empty() && text[0] != '.') {
        const int d = digit_value(text[0]);
        if (d >= base)
            return false;
        sum = sum * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // Tested after each digit, so sum is within 32 bits before the next multiplication and 64
        // bits cannot wrap, however long the part.
        if (sum > 0xffffffffu)
            return false;
        text.remove_prefix(1);
    }
    value = static_cast<std::uint32_t>(sum);
    return true;
}

}  // namespace

bool parse_dotted(std::string_view text, in_addr& address)
{
    std::array<std::uint32_t, 4> parts{};
    std::size_t count = 0;
    for (;;) {
        if (count == parts.size() || !read_part(text, parts[count]))
            return false;
        ++count;
        if (text.empty())
            break;
        text.remove_prefix(1);  // the dot
    }
    // Every part but the last is one byte; the last fills the bytes left.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xff)
            return false;
        value |= parts[i] << (24 - 8 * i);
    }
    const std::uint32_t last = parts[count - 1];
    // With one part the shift would be 32, undefined for a 32-bit value, hence the count test. Two
    // parts shift by 24: the last of "127.1" may reach 0xffffff.
    if (count > 1 && last >> (8 * (5 - count)) != 0)
        return false;
    address.s_addr = htonl(value | last);
    return true;
}

bool parse_quad(std::string_view text, in_addr& address)
{
    std::uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part != 0) {
            if (text.empty() || text[0] != '.')
                return false;
            text.remove_prefix(1);
        }
        // One to three digits, and "0" only alone.
        std::size_t digits = 0;
        unsigned byte = 0;
        // A fourth digit stays in text and fails the next dot or end test.
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 3)
            byte = byte * 10 + static_cast<unsigned>(text[digits++] - '0');
        if (digits == 0 || byte > 0xff || (digits > 1 && text[0] == '0'))
            return false;
        text.remove_prefix(digits);
        value = value << 8 | byte;
    }
    if (!text.empty())
        return false;
    address.s_addr = htonl(value);
    return true;
}
