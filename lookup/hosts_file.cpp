#include "lookup/hosts_file.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/file_lines.h"
#include "base/unique_fd.h"
#include "lookup/dotted_address.h"
#include "lookup/ipv6_address.h"

namespace {

// A word longer than any name or address is kept only as "too long": it matches nothing.
constexpr std::size_t kLongestWord = 255;

// The IPv4 address a line's first word gives for an IPv4 lookup.
bool line_address(std::string_view word, in_addr& address)
{
    if (parse_quad(word, address))
        return true;
    Ipv6Bytes six{};
    if (!parse_ipv6(word, six))
        return false;
    constexpr Ipv6Bytes kLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    constexpr Ipv6Bytes kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (six == kLoopback) {
        address.s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    if (std::memcmp(six.data(), kMappedPrefix.data(), 12) != 0)
        return false;
    std::memcpy(&address, six.data() + 12, sizeof address);
    return true;
}

}  // namespace

// The file is read through a small buffer one byte at a time, word by word, so a line is
// read whole whatever its length, as the C library reads it.
bool find_in_hosts(const char* path, std::string_view name, in_addr& address)
{
    const UniqueFd fd{::open(path, O_RDONLY | O_CLOEXEC)};
    if (!fd)
        return false;
    std::array<char, 512> chunk{};
    std::array<char, kLongestWord> word{};
    std::size_t length = 0;    // of the word so far; past kLongestWord when too long
    std::size_t field = 0;     // the words of this line so far
    bool comment = false;      // after a # on this line
    bool usable = false;       // the line's first word gave an IPv4 address
    in_addr found{};
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        const bool at_end = n <= 0;
        if (at_end) {
            chunk[0] = '\n';  // the last line, even without its newline
            n = 1;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            const char c = chunk[i];
            const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
            // The C library reads a line as a string: it ends, for the reader, at a NUL.
            const bool cut = c == '#' || c == '\0';
            if (!blank && c != '\n' && !cut && !comment) {
                if (length < word.size())
                    word[length] = c;
                length += length <= word.size() ? 1 : 0;
                continue;
            }
            // A word ends here.
            if (length != 0) {
                const bool fits = length <= word.size();
                const std::string_view text(word.data(), fits ? length : 0);
                if (field == 0)
                    usable = fits && line_address(text, found);
                else if (usable && fits && same_name(text, name)) {
                    address = found;
                    return true;
                }
                ++field;
                length = 0;
            }
            comment = comment || cut;
            if (c == '\n') {
                field = 0;
                comment = false;
                usable = false;
            }
        }
        if (at_end)
            return false;
    }
}
