// Turns cycle outcomes into hook events, and checks an event before the hook process uses it.
#include "hook/hook_events.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"

namespace {

// The text of a field up to its zero; a field without one is not text.
bool field_text(std::span<const char> field, std::string_view& out)
{
    const auto end = std::find(field.begin(), field.end(), '\0');
    if (end == field.end())
        return false;
    out = {field.data(), static_cast<std::size_t>(end - field.begin())};
    return true;
}

bool printable(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

template <std::size_t N>
void put(std::array<char, N>& field, std::string_view text)
{
    field = {};
    if (text.size() < N)
        std::memcpy(field.data(), text.data(), text.size());
}

}  // namespace

bool is_dotted_ipv4(std::string_view text)
{
    int numbers = 0;
    while (numbers < 4) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
            value = value * 10 + static_cast<unsigned>(text[digits++] - '0');
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[0] == '0'))
            return false;
        text = part(text, digits);
        if (++numbers < 4) {
            if (text.empty() || text[0] != '.')
                return false;
            text = part(text, 1);
        }
    }
    return text.empty();
}

bool HookEvents::next(const ExchangeReport& report, HookMessage& out)
{
    const ExchangeOutcome outcome = report.outcome;
    if (outcome == ExchangeOutcome::stopped)
        return false;
    const std::string_view address{report.address.data()};
    const bool success = outcome == ExchangeOutcome::updated && is_dotted_ipv4(address);
    const std::string_view last{last_.data()};
    out = HookMessage{};
    if (success) {
        out.event = last.empty() || address != last ? 'c' : 'r';
        if (out.event == 'r' && !failing_)
            return false;
        put(out.address, address);
    } else {
        if (failing_)
            return false;
        out.event = 'f';
    }
    put(out.previous, last);
    // An address that is not dotted is never passed on, not even inside its record.
    std::string_view record = report.record.data();
    if (!record.empty())
        record.remove_suffix(1);
    if (success || address.empty() || is_dotted_ipv4(address))
        put(out.record, record);
    failing_ = !success;
    if (success)
        last_ = report.address;
    return true;
}

const char* checked_event(const HookMessage& message)
{
    std::string_view address;
    std::string_view previous;
    std::string_view record;
    if (!field_text(message.address, address) || !field_text(message.previous, previous) ||
        !field_text(message.record, record) || !printable(record) ||
        !(previous.empty() || is_dotted_ipv4(previous)))
        return nullptr;
    switch (message.event) {
    case 'c': return is_dotted_ipv4(address) ? "changed" : nullptr;
    case 'r': return is_dotted_ipv4(address) && address == previous ? "recovered" : nullptr;
    case 'f': return address.empty() ? "failed" : nullptr;
    default: return nullptr;
    }
}
