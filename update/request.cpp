// Builds the update request byte for byte, within fixed buffers.
#include "update/request.h"

#include <cstdio>
#include <cstring>
#include <span>

#include "update/scrambler.h"

namespace {

// A fixed buffer that text is appended to; any append that does not fit marks it failed.
struct Builder {
    std::span<char> buf;
    std::size_t size = 0;
    bool failed = false;

    void append(std::string_view text)
    {
        if (failed || text.size() > buf.size() - size) {
            failed = true;
            return;
        }
        std::memcpy(buf.data() + size, text.data(), text.size());
        size += text.size();
    }

    // Formats one line in the line buffer first, as the request's capacities assume.
    void line(const char* format, std::string_view value)
    {
        std::array<char, kLineSize> text{};
        // An empty view may have no storage at all, which %s must never be handed.
        const char* chars = value.empty() ? "" : value.data();
        const int n = std::snprintf(text.data(), text.size(), format, static_cast<int>(value.size()), chars);
        if (n < 0 || static_cast<std::size_t>(n) >= text.size()) {
            failed = true;
            return;
        }
        append({text.data(), static_cast<std::size_t>(n)});
    }
};

bool fields_fit(const RequestFields& f)
{
    return f.user.size() <= kMaxUserName && f.password.size() <= kMaxPassword &&
           f.user.size() + f.password.size() <= kMaxUserAndPassword &&
           f.script_name.size() <= kMaxScriptName && f.server.size() <= kMaxServer;
}

// The body keeps one byte for the terminator the format was laid out with.
bool build_body(const RequestFields& f, std::array<char, kBodySize>& body, std::size_t& size)
{
    Builder b{std::span<char>(body).first(kBodySize - 1)};
    b.append("<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n");
    b.append("<ELinkPacket>\r\n");
    b.append("    <MsgType>ActiveTestReq</MsgType>\r\n");
    b.append("    <Version>1.0</Version>\r\n");
    b.line("    <UserName>%.*s</UserName>\r\n", f.user);
    b.line("    <UserPwd>%.*s</UserPwd>\r\n", f.password);
    b.append("</ELinkPacket>\r\n");
    size = b.size;
    return !b.failed;
}

void scramble_body(std::string_view key, std::array<char, kBodySize>& body, std::size_t size)
{
    std::array<unsigned char, kScrambleWindow> window{};
    std::memcpy(window.data(), body.data(), size);
    std::array<unsigned char, kScrambleWindow> scrambled{};
    (void)MakeString(window, key, scrambled);
    // Exactly size bytes follow the header, zero bytes from the XOR included.
    std::memcpy(body.data(), scrambled.data(), size);
}

}  // namespace

int build_request(const RequestFields& f, PayloadMode mode, Request& out)
{
    out.size = 0;
    if (!fields_fit(f))
        return 1;
    // Without a key the XOR would produce nothing and the body would go out as zeros.
    if (mode == PayloadMode::scrambled && f.key.empty())
        return 1;

    std::array<char, kBodySize> body{};
    std::size_t body_size = 0;
    if (!build_body(f, body, body_size))
        return 1;
    if (mode == PayloadMode::scrambled)
        scramble_body(f.key, body, body_size);

    std::array<char, 24> length{};
    const int digits = std::snprintf(length.data(), length.size(), "%zu", body_size);
    if (digits <= 0 || static_cast<std::size_t>(digits) >= length.size())
        return 1;

    Builder b{out.bytes};
    b.line("POST %.*s HTTP/1.1\r\n", f.script_name);
    b.line("Host: %.*s\r\n", f.server);
    b.append("Content-type: text/html;charset=gb2312\r\n");
    b.line("Content-length: %.*s\r\n", {length.data(), static_cast<std::size_t>(digits)});
    b.append("Connection: Close\r\n");
    b.append("\r\n");
    b.append({body.data(), body_size});
    if (b.failed)
        return 1;
    out.size = b.size;
    return 0;
}
