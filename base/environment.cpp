// Looks variables up in the environment and reads the numbers they hold.
#include "base/environment.h"

#include <unistd.h>

#include <charconv>

const char* environment_value(std::string_view name)
{
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text{*entry};
        if (text.size() > name.size() && text[name.size()] == '=' && text.starts_with(name))
            return *entry + name.size() + 1;
    }
    return nullptr;
}

bool read_decimal(std::string_view text, unsigned long long& out)
{
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, out);
    return !text.empty() && error == std::errc{} && last == end;
}
