// Reads the result code and the address out of the bytes the server sent, in either mode.
#include "update/answer.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include "update/scrambler.h"

namespace {

constexpr std::string_view kResultTag = "<Result>";
constexpr std::string_view kAddressTag = "<UserIP>";

// Text ends at the first zero byte, as the server's answer is read as a string.
std::string_view up_to_zero(std::span<const char> bytes)
{
    // string_view, unlike memchr, is defined for an empty span without storage.
    // remove_suffix, unlike substr, cannot throw: the daemon runs without exceptions.
    std::string_view all{bytes.data(), bytes.size()};
    const std::size_t zero = all.find('\0');
    if (zero != std::string_view::npos)
        all.remove_suffix(all.size() - zero);
    return all;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_address_char(char c) { return is_digit(c) || c == '.' || c == 'x' || c == 'X'; }

std::string_view after(std::string_view text, std::string_view tag, bool& found)
{
    const std::size_t at = text.find(tag);
    found = at != std::string_view::npos;
    if (!found)
        return {};
    text.remove_prefix(at + tag.size());
    return text;
}

}  // namespace

std::string_view answer_text(PayloadMode mode, std::span<const char> received, std::string_view key,
                             std::array<char, kAnswerSize>& restored)
{
    restored.fill(0);
    if (received.size() > kAnswerSize)
        received = received.first(kAnswerSize);
    const std::string_view text = up_to_zero(received);
    if (mode == PayloadMode::plain)
        return text;

    const std::size_t marker = text.find(kScrambledMarker);
    if (marker == std::string_view::npos)
        return {};
    // The body runs past zero bytes, up to the last non-zero byte received.
    std::span<const char> body = received.subspan(marker + kScrambledMarker.size());
    std::array<unsigned char, kScrambleWindow> window{};
    std::copy(body.begin(), body.end(), window.begin());
    std::array<unsigned char, kScrambleWindow> plain{};
    (void)MakeString(window, key, plain);
    std::copy(plain.begin(), plain.end(), restored.begin());
    return up_to_zero(restored);
}

std::optional<int> read_result_code(std::string_view text)
{
    bool found = false;
    std::string_view rest = after(text, kResultTag, found);
    if (!found)
        return std::nullopt;
    while (!rest.empty() && is_space(rest.front()))
        rest.remove_prefix(1);
    if (rest.empty())
        return std::nullopt;

    bool negative = false;
    if (rest.front() == '+' || rest.front() == '-') {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    unsigned long long magnitude = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude);
    if (end == rest.data() || ec != std::errc{})
        return -1;
    const unsigned long long limit = negative ? 1ULL + INT_MAX : static_cast<unsigned long long>(INT_MAX);
    if (magnitude > limit)
        return -1;
    if (negative)
        return magnitude == limit ? INT_MIN : -static_cast<int>(magnitude);
    return static_cast<int>(magnitude);
}

Address read_address(std::string_view text)
{
    Address address;
    bool found = false;
    std::string_view rest = after(text, kAddressTag, found);
    if (!found || rest.empty())
        return address;
    std::size_t n = 0;
    while (n < kMaxAddressLength && n < rest.size() && is_address_char(rest[n])) {
        address.text[n] = rest[n];
        ++n;
    }
    address.status = n > 5 ? AddressStatus::ok : AddressStatus::bad;
    return address;
}
