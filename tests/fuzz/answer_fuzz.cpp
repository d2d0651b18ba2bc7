// Feeds arbitrary bytes to the answer reader as one receive, in plain and in scrambled mode.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "update/answer.h"

namespace {

// The seeds in corpus/answer_fuzz were scrambled with this key.
constexpr std::string_view kKey = "3f2a9c0d7b1e4a6f8d5c2b0e9a7f6d41";

bool inside(std::string_view text, const char* begin, std::size_t size)
{
    return text.empty() || (text.data() >= begin && text.data() + text.size() <= begin + size);
}

bool is_address_char(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'x' || c == 'X'; }

void check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Exactly the bytes received, on the heap, so the sanitizer sees any read past them.
    const std::size_t n = size < kAnswerSize ? size : kAnswerSize;
    const std::vector<char> received(data, data + n);

    for (const PayloadMode mode : {PayloadMode::plain, PayloadMode::scrambled}) {
        std::array<char, kAnswerSize> restored{};
        const std::string_view text = answer_text(mode, std::span<const char>(received), kKey, restored);
        check(mode == PayloadMode::plain ? inside(text, received.data(), received.size())
                                         : inside(text, restored.data(), restored.size()));
        check(text.find('\0') == std::string_view::npos);

        (void)read_result_code(text);

        const Address address = read_address(text);
        const std::size_t length = ::strnlen(address.text.data(), address.text.size());
        check(length <= kMaxAddressLength);
        for (std::size_t i = 0; i < length; ++i)
            check(is_address_char(address.text[i]));
        if (address.status == AddressStatus::ok)
            check(length > 5);
        if (address.status == AddressStatus::bad)
            check(length <= 5);
        if (address.status == AddressStatus::missing)
            check(length == 0);
    }
    return 0;
}
