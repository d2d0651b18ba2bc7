// Builds the update request byte for byte, within fixed buffers.
#include "update/request.h"

#include <cstring>
#include <span>

#include "base/text.h"
#include "base/text_out.h"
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

    // Lays one line out in the line buffer first, as the request's capacities assume:
    // head, value, tail. The value ends at a zero byte, as a C string would.
    void line(std::string_view head, std::string_view value, std::string_view tail)
    {
        std::array<char, kLineSize> text{};
        TextOut out{text};
        out.text(head).text(part(value, 0, value.find('\0'))).text(tail);
        if (out.cut()) {
            failed = true;
            return;
        }
        append(out.view());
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
    b.line("    <UserName>", f.user, "</UserName>\r\n");
    b.line("    <UserPwd>", f.password, "</UserPwd>\r\n");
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
    TextOut length_text{length};
    length_text.digits(body_size, 10);

    Builder b{out.bytes};
    b.line("POST ", f.script_name, " HTTP/1.1\r\n");
    b.line("Host: ", f.server, "\r\n");
    b.append("Content-type: text/html;charset=gb2312\r\n");
    b.line("Content-length: ", length_text.view(), "\r\n");
    b.append("Connection: Close\r\n");
    b.append("\r\n");
    b.append({body.data(), body_size});
    if (b.failed)
        return 1;
    out.size = b.size;
    return 0;
}
