// The events a hook is told about, decided from how each cycle ended, and the fixed-size
// message that carries one to the hook process.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

#include "update/exchange.h"

inline constexpr std::size_t kAddressField = 16;  // a dotted address and its zero
inline constexpr std::size_t kRecordField = 64;   // the longest record and its zero

// One event as it crosses the pipe. Only bytes, so both ends lay it out alike; the text
// fields are zero-terminated.
struct HookMessage {
    char event = 0;  // 'c' changed, 'f' failed, 'r' recovered
    std::array<char, kAddressField> address{};
    std::array<char, kAddressField> previous{};
    std::array<char, kRecordField> record{};  // the cycle's last record, without its newline
};
static_assert(sizeof(HookMessage) == 1 + 2 * kAddressField + kRecordField);

// Four decimal numbers of at most 255 between dots, none with a leading zero.
[[nodiscard]] bool is_dotted_ipv4(std::string_view text);

// What the cycles since start-up came to, and the event each new one brings.
class HookEvents {
public:
    // Fills out and returns true when the cycle that ended with report is an event: a
    // success (result 0, a dotted address) with another address than the last success, or
    // after failures; the first failure after a success or at start.
    [[nodiscard]] bool next(const ExchangeReport& report, HookMessage& out);

private:
    std::array<char, kAddressField> last_{};  // the last success's address; empty before one
    bool failing_ = false;
};

// The event's name, or null when the message must not be used: an unknown event, a field
// without its zero, an address that is not dotted or not where its event needs one, a
// record with a byte that is not printable.
[[nodiscard]] const char* checked_event(const HookMessage& message);
