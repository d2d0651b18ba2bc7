// The update request: an HTTP/1.1 POST carrying an ActiveTestReq XML body.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

inline constexpr std::size_t kRequestSize = 1024;
inline constexpr std::size_t kBodySize = 512;
inline constexpr std::size_t kLineSize = 128;

// What fits the buffers the request is built in.
inline constexpr std::size_t kMaxUserName = 100;
inline constexpr std::size_t kMaxPassword = 102;
inline constexpr std::size_t kMaxUserAndPassword = 321;
inline constexpr std::size_t kMaxScriptName = 111;
inline constexpr std::size_t kMaxServer = 119;

enum class PayloadMode { plain, scrambled };

struct RequestFields {
    std::string_view user;
    std::string_view password;
    std::string_view script_name;
    std::string_view server;
    std::string_view key;  // used in scrambled mode only
};

struct Request {
    std::array<char, kRequestSize> bytes{};
    std::size_t size = 0;

    [[nodiscard]] std::string_view view() const { return {bytes.data(), size}; }
};

// Builds the whole request, header then body (scrambled in scrambled mode).
// Returns 1, building nothing, when a field is over its capacity or, in scrambled mode,
// the key is empty.
[[nodiscard]] int build_request(const RequestFields& fields, PayloadMode mode, Request& out);
