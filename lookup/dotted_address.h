// IPv4 addresses written as numbers, read without the C library's number parsing (which
// brings its stdio along in a static build).
#pragma once
#include <netinet/in.h>

#include <string_view>

// Reads text as inet_aton does: one to four parts separated by dots, each decimal, octal
// (a leading 0) or hexadecimal (0x), the last part filling the bytes left ("127.1" is
// 127.0.0.1, "2130706433" too). Nothing else may follow. Returns false for anything else.
[[nodiscard]] bool parse_dotted(std::string_view text, in_addr& address);

// Reads text as inet_pton does for IPv4, as the hosts file is read: exactly four decimal
// parts from 0 to 255, none with a leading zero. Returns false for anything else.
[[nodiscard]] bool parse_quad(std::string_view text, in_addr& address);
