// Reading the process's environment without the C library's getenv.
#pragma once
#include <string_view>

// The value of the variable name, or null when it is not set. musl's getenv brings strchrnul
// along, some 250 bytes, to measure a name known here.
[[nodiscard]] const char* environment_value(std::string_view name);

// Reads text, the whole of it, as a decimal number without a sign. Returns false for
// anything else (empty, other characters, too large).
[[nodiscard]] bool read_decimal(std::string_view text, unsigned long long& out);
