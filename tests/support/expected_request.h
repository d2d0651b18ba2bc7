// The update request as the server must receive it, written out line by line for the tests.
#pragma once
#include <string>
#include <string_view>

#include "tests/support/fake_server.h"

namespace expected {

// The XML body of seven lines with the account's values inserted as they stand.
inline std::string body(std::string_view user, std::string_view password)
{
    std::string b;
    b += "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n";
    b += "<ELinkPacket>\r\n";
    b += "    <MsgType>ActiveTestReq</MsgType>\r\n";
    b += "    <Version>1.0</Version>\r\n";
    b += "    <UserName>";
    b += user;
    b += "</UserName>\r\n";
    b += "    <UserPwd>";
    b += password;
    b += "</UserPwd>\r\n";
    b += "</ELinkPacket>\r\n";
    return b;
}

// The six header lines followed by the body. With a key, the body travels XORed with it
// (the fake server's own XOR, not the daemon's); the length is the plain body's.
inline std::string request(std::string_view script_name, std::string_view server, std::string_view user,
                           std::string_view password, std::string_view key = {})
{
    const std::string plain = body(user, password);
    std::string r;
    r += "POST ";
    r += script_name;
    r += " HTTP/1.1\r\n";
    r += "Host: ";
    r += server;
    r += "\r\n";
    r += "Content-type: text/html;charset=gb2312\r\n";
    r += "Content-length: " + std::to_string(plain.size()) + "\r\n";
    r += "Connection: Close\r\n";
    r += "\r\n";
    r += key.empty() ? plain : fake::xor_with_key(plain, key);
    return r;
}

}  // namespace expected
