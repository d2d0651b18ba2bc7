// Reading the process's environment without the C library's getenv.
#pragma once
#include <unistd.h>

#include <string_view>

// The value of the variable name, or null when it is not set. musl's getenv brings strchrnul
// along, some 250 bytes, to measure a name known here.
inline const char* environment_value(std::string_view name)
{
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text{*entry};
        if (text.size() > name.size() && text[name.size()] == '=' && text.starts_with(name))
            return *entry + name.size() + 1;
    }
    return nullptr;
}
