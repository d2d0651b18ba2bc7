// Reading the update server's answer: its result code and the address it reports.
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "update/request.h"

// One receive takes at most this many bytes of answer.
inline constexpr std::size_t kAnswerSize = 1024;

// In scrambled mode the body starts after this, the server's last header line and the empty line.
inline constexpr std::string_view kScrambledMarker = "Content-Type: text/html\r\n\r\n";

// An address is at most this many characters of digits, dots, x and X.
inline constexpr std::size_t kMaxAddressLength = 15;

// The text that the result code and the address are read from: in plain mode the received
// bytes up to the first zero; in scrambled mode the restored body (empty without the marker),
// restored into restored. Never reaches past the bytes received.
std::string_view answer_text(PayloadMode mode, std::span<const char> received, std::string_view key,
                             std::array<char, kAnswerSize>& restored);

// The number after the first "<Result>", or nothing when the text ends before one.
// Something that is not a number, or a number out of int's range, reads as -1.
std::optional<int> read_result_code(std::string_view text);

enum class AddressStatus { ok, missing, bad };

struct Address {
    AddressStatus status = AddressStatus::missing;
    std::array<char, kMaxAddressLength + 1> text{};  // zero-terminated
};

// The address after the first "<UserIP>": missing when there is none or nothing follows it,
// bad when it has five characters or fewer.
Address read_address(std::string_view text);
