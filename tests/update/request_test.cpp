// The update request on the wire: whole requests compared byte for byte, and the capacities.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "config/conf_reader.h"
#include "config/settings.h"
#include "tests/support/scratch.h"
#include "update/request.h"

namespace {

using namespace std::string_literals;

// The key is used as 32 characters, not as the 16 bytes its hexadecimal digits would spell.
constexpr std::string_view kKey = "3f2a9c0d7b1e4a6f8d5c2b0e9a7f6d41";

// The same repeating-key XOR the server applies, written here so the expected bytes do not
// come from the code under test.
std::string xor_with(std::string_view bytes, std::string_view key)
{
    // The key must not be empty, since the index is taken modulo its size. Applying the function
    // twice with the same key gives the input back.
    std::string out(bytes);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
    return out;
}

std::string built(const RequestFields& fields, PayloadMode mode)
{
    // The bytes are copied into a string before the local request goes out of scope. EXPECT is
    // used because ASSERT cannot appear in a function that returns a value.
    Request request;
    EXPECT_EQ(build_request(fields, mode, request), 0);
    return std::string(request.view());
}

// The order is user name, password, script name, server, key.
const RequestFields kAlice{"alice", "s3cret", "/ddns/update.php", "ddns.example.net", kKey};

// The length 201 is the fixed 190 bytes of the body plus 5 for "alice" and 6 for "s3cret".
// Changing either value means changing this number too.
const std::string kAliceHeader =
    "POST /ddns/update.php HTTP/1.1\r\n"
    "Host: ddns.example.net\r\n"
    "Content-type: text/html;charset=gb2312\r\n"
    "Content-length: 201\r\n"
    "Connection: Close\r\n"
    "\r\n";

// Every line, the last included, ends in a carriage return and a line feed, and these count
// towards the 201 bytes.
const std::string kAliceBody =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"
    "<ELinkPacket>\r\n"
    "    <MsgType>ActiveTestReq</MsgType>\r\n"
    "    <Version>1.0</Version>\r\n"
    "    <UserName>alice</UserName>\r\n"
    "    <UserPwd>s3cret</UserPwd>\r\n"
    "</ELinkPacket>\r\n";

TEST(Request, PlainModeIsHeaderThenBodyAsText)
{
    // Header: 103 + 16 (script) + 16 (server) + 3 digits. Body: 190 + 5 + 6.
    ASSERT_EQ(kAliceHeader.size(), 138u);
    // Checking the handwritten texts first means that a slip in them stops the test here, before
    // it can look like a fault in build_request.
    ASSERT_EQ(kAliceBody.size(), 201u);
    EXPECT_EQ(built(kAlice, PayloadMode::plain), kAliceHeader + kAliceBody);
}

TEST(Request, ScrambledModeKeepsHeaderAndLengthAndScramblesOnlyTheBody)
{
    const std::string request = built(kAlice, PayloadMode::scrambled);
    ASSERT_EQ(request.size(), 138u + 201u);
    EXPECT_EQ(request.substr(0, 138), kAliceHeader);
    // The key starts afresh at the first byte of the body. Counted from the start of the request,
    // the body would begin at key position 10, as 138 = 4 * 32 + 10, and this comparison would
    // fail.
    EXPECT_EQ(request.substr(138), xor_with(kAliceBody, kKey));
    // '<' ^ '3', '?' ^ 'f', 'x' ^ '2', 'm' ^ 'a': the key's characters as they stand.
    EXPECT_EQ(request.substr(138, 4), "\x0f\x59\x4a\x0c");
}

// A byte equal to its key character scrambles to zero, so code that took the scrambled body for a
// C string would cut it off at offset 136.
TEST(Request, ZeroBytesOfTheScrambledBodyAreSentLikeAnyOther)
{
    // The user name starts at body offset 136 (key position 8, "7b1e"), the password at
    // 166 (key position 6, "0d7b"): both scramble to zero bytes.
    const RequestFields fields{"7b1e", "0d7b", "/u", "10.0.0.1", kKey};
    const std::string header =
        "POST /u HTTP/1.1\r\n"
        "Host: 10.0.0.1\r\n"
        "Content-type: text/html;charset=gb2312\r\n"
        "Content-length: 198\r\n"
        "Connection: Close\r\n"
        "\r\n";
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"
        "<ELinkPacket>\r\n"
        "    <MsgType>ActiveTestReq</MsgType>\r\n"
        "    <Version>1.0</Version>\r\n"
        "    <UserName>7b1e</UserName>\r\n"
        "    <UserPwd>0d7b</UserPwd>\r\n"
        "</ELinkPacket>\r\n";
    // The script name has 2 characters, the server 8 and the length 3 digits, giving a header of
    // 116 bytes.
    ASSERT_EQ(header.size(), 103u + 2u + 8u + 3u);
    ASSERT_EQ(body.size(), 198u);
    // These two checks tie the fields to the offsets named above: 136 = 4 * 32 + 8 and 166 = 5 *
    // 32 + 6. Editing the body text before them would shift the values off their key characters.
    ASSERT_EQ(body.substr(136, 4), "7b1e");
    ASSERT_EQ(body.substr(166, 4), "0d7b");

    const std::string request = built(fields, PayloadMode::scrambled);
    ASSERT_EQ(request.size(), header.size() + 198u);
    EXPECT_EQ(request.substr(0, header.size()), header);
    const std::string sent_body = request.substr(header.size());
    EXPECT_EQ(sent_body, xor_with(body, kKey));
    // The s suffix keeps the four zero bytes. A plain literal would be read as a C string and
    // compare as empty.
    EXPECT_EQ(sent_body.substr(136, 4), "\0\0\0\0"s);
    EXPECT_EQ(sent_body.substr(166, 4), "\0\0\0\0"s);
    EXPECT_EQ(sent_body.substr(140, 2), "\x08\x4e");  // '<' ^ '4', '/' ^ 'a': the text goes on after them
}

TEST(Request, OneCharacterUserAndPasswordGiveBody192)
{
    const RequestFields fields{"u", "p", "/s", "h", kKey};
    const std::string expected =
        "POST /s HTTP/1.1\r\n"
        "Host: h\r\n"
        "Content-type: text/html;charset=gb2312\r\n"
        "Content-length: 192\r\n"
        "Connection: Close\r\n"
        "\r\n"
        "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"
        "<ELinkPacket>\r\n"
        "    <MsgType>ActiveTestReq</MsgType>\r\n"
        "    <Version>1.0</Version>\r\n"
        "    <UserName>u</UserName>\r\n"
        "    <UserPwd>p</UserPwd>\r\n"
        "</ELinkPacket>\r\n";
    // The header is 103 + 2 + 1 + 3 = 109 bytes and the body 190 + 1 + 1 = 192, so the whole
    // request has 301.
    ASSERT_EQ(expected.size(), (103u + 2u + 1u + 3u) + 192u);
    EXPECT_EQ(built(fields, PayloadMode::plain), expected);
    const std::string scrambled = built(fields, PayloadMode::scrambled);
    EXPECT_EQ(scrambled.size(), expected.size());
    // The first 109 bytes are the header, which must be identical in both modes.
    EXPECT_EQ(scrambled.substr(0, 109), expected.substr(0, 109));
}

TEST(Request, ValuesGoInAsConfiguredWithoutEscaping)
{
    // These values hold characters that are special in XML and in a URL. The length check below
    // would also notice escaping, because "&lt;" in place of "<" would push the body past 203
    // bytes.
    const RequestFields fields{"a<b>&\"c\"", "p w=1", "/cgi-bin/x?y=1", "host:8080", kKey};
    const std::string request = built(fields, PayloadMode::plain);
    EXPECT_NE(request.find("POST /cgi-bin/x?y=1 HTTP/1.1\r\nHost: host:8080\r\n"), std::string::npos);
    EXPECT_NE(request.find("    <UserName>a<b>&\"c\"</UserName>\r\n    <UserPwd>p w=1</UserPwd>\r\n"),
              std::string::npos);
    EXPECT_NE(request.find("Content-length: 203\r\n"), std::string::npos);  // 190 + 8 + 5
}

// Each limit is tried from both sides with the other values at one character, so a failure points
// to a single field. The last two rows move all four together.
TEST(Request, EachValueUpToItsCapacityBuildsAndOneMoreFails)
{
    struct Case {
        const char* what;
        std::size_t user, password, script, server;
        int result;
        // The header takes 103 + script + server + 3 and the body 190 + user + password. With
        // everything at its limit that is 103 + 111 + 119 + 3 = 336 and 190 + 100 + 102 = 392. A
        // failed build must leave 0.
        std::size_t size;  // header + body, worked out by hand
    };
    const Case cases[] = {
        {"user name at 100", 100, 1, 1, 1, 0, 108 + 291},
        {"user name at 101", 101, 1, 1, 1, 1, 0},
        {"password at 102", 1, 102, 1, 1, 0, 108 + 293},
        {"password at 103", 1, 103, 1, 1, 1, 0},
        {"script name at 111", 1, 1, 111, 1, 0, 218 + 192},
        {"script name at 112", 1, 1, 112, 1, 1, 0},
        {"server at 119", 1, 1, 1, 119, 0, 226 + 192},
        {"server at 120", 1, 1, 1, 120, 1, 0},
        // Within their own limits, user name and password together stay under 321.
        {"everything at its limit", 100, 102, 111, 119, 0, 336 + 392},
        {"everything one over", 101, 103, 112, 120, 1, 0},
    };
    // Scrambling keeps the length, so one table of sizes serves both modes.
    for (const PayloadMode mode : {PayloadMode::plain, PayloadMode::scrambled}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (mode == PayloadMode::plain ? " (plain)" : " (scrambled)"));
            const std::string user(c.user, 'u');
            const std::string password(c.password, 'p');
            // Built in place: GCC 12 at -O3 reports a false -Wrestrict for "/" + std::string.
            std::string script(c.script, 's');
            // Every case has a script name of at least one character, so there is a first one to
            // replace.
            script[0] = '/';
            const std::string server(c.server, 'h');
            Request request;
            request.size = 7;  // a stale size must not survive a failure
            EXPECT_EQ(build_request({user, password, script, server, kKey}, mode, request), c.result);
            EXPECT_EQ(request.size, c.size);
            if (c.result == 0) {
                const std::string text(request.view());
                const std::string length = "Content-length: " + std::to_string(190 + c.user + c.password) + "\r\n";
                EXPECT_NE(text.find(length), std::string::npos);
                // rfind with position 0 can match only at the very start, which makes this a test
                // for the prefix.
                EXPECT_EQ(text.rfind("POST " + script + " HTTP/1.1\r\nHost: " + server + "\r\n", 0), 0u);
            }
        }
    }
}

// An empty key is refused in scrambled mode and leaves size at 0. Plain mode has no use for the
// key, so the same fields then build in the same Request object.
TEST(Request, ScrambledModeWithoutKeyBuildsNothing)
{
    RequestFields fields = kAlice;
    fields.key = "";
    Request request;
    EXPECT_EQ(build_request(fields, PayloadMode::scrambled, request), 1);
    EXPECT_EQ(request.size, 0u);
    EXPECT_EQ(build_request(fields, PayloadMode::plain, request), 0);
}

// The key comes from the DATA_KEY line of the configuration file.
TEST(Request, KeyFromTheConfigurationFileScramblesTheBody)
{
    const scratch::Dir dir{"ddnsd-request"};
    // The first lines separate name and value by a blank, the last by an equals sign with blanks
    // around it. The comparison below holds only if both forms give the bare value.
    const std::string path = dir.write("ddns.conf",
                                       "DDNS_ZUNA_USER alice\nDDNS_ZUNA_PWD s3cret\nDATA_TYPE Encrypt\n"
                                       "DDNS_SERVER ddns.example.net\nPORT 80\nSCRIPT_NAME /ddns/update.php\n"
                                       "DATA_KEY = 3f2a9c0d7b1e4a6f8d5c2b0e9a7f6d41\n");

    // The settings are globals, so leftovers are removed first; otherwise a line that failed to
    // load could be hidden by an older value.
    clear_settings();
    ASSERT_EQ(read_conf_file(path.c_str()), 0);
    // Stops the test before a null key is handed to RequestFields.
    ASSERT_NE(DATA_KEY, nullptr);
    const RequestFields fields{DDNS_ZUNA_USER, DDNS_ZUNA_PWD, SCRIPT_NAME, DDNS_SERVER, DATA_KEY};
    // The expected bytes are the ones built from literals in the earlier tests, so reading the
    // file must add or lose nothing.
    EXPECT_EQ(built(fields, PayloadMode::scrambled), kAliceHeader + xor_with(kAliceBody, kKey));
    clear_settings();
}

}  // namespace
