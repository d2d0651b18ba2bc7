// Reading the server's answer: the answer text in both modes, the result code and the address.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/answer.h"

namespace {

using namespace std::string_literals;

// The key has 32 characters. Its first one, '3', matters to the scrambled case that puts a "3"
// before the body: '3' XOR '3' is the zero byte that case needs, so changing the key means
// changing that case too.
constexpr std::string_view kKey = "3f2a9c0d7b1e4a6f8d5c2b0e9a7f6d41";

// The server's scrambling, written here independently of the daemon's. `from` is the key
// position of the first byte.
std::string xor_with(std::string_view bytes, std::string_view key, std::size_t from = 0)
{
    // The copy keeps the full length of the input, zero bytes included, so text with embedded
    // zeros can be scrambled as well.
    std::string out(bytes);
    // XOR is its own inverse, so the same call scrambles and restores. The key repeats: with a
    // 32-character key, byte 32 meets key character 0 again. A non-zero from continues a run that
    // an earlier call started.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ key[(from + i) % key.size()]);
    return out;
}

// The span takes its length from size(), not from a terminator, so zero bytes inside s stay part
// of what was received. It only refers to s, which must outlive it.
std::span<const char> bytes_of(const std::string& s) { return {s.data(), s.size()}; }

// What one answer yields, held by value so that it can be compared after the buffers it was read
// from are gone.
struct Reading {
    std::optional<int> code;
    AddressStatus status;
    std::string address;
};

// Runs the three reading steps in order: the answer text is taken from the raw bytes, then both
// the code and the address are read from that same text. The tests pass in only the bytes
// received, the mode and, where it matters, another key.
Reading read_answer(PayloadMode mode, std::span<const char> received, std::string_view key = kKey)
{
    // The buffer is handed to answer_text and has to live until both readers are done with the
    // text, so it is declared here and not in a narrower scope.
    std::array<char, kAnswerSize> restored{};
    const std::string_view text = answer_text(mode, received, key, restored);
    const Address address = read_address(text);
    // The address becomes a std::string up to its first zero, so the result keeps no pointer into
    // the local objects.
    return {read_result_code(text), address.status, address.text.data()};
}

// An absent code differs from -1: -1 means that something stood after the tag but could not be
// read as an int.
constexpr std::optional<int> kMissing = std::nullopt;

TEST(ResultCode, ReadsTheNumberAfterTheFirstResultTag)
{
    struct Case {
        std::string text;
        std::optional<int> code;
    };
    // Reading skips white space, takes an optional sign and stops at the first character that is
    // not a digit, so "12abc" gives 12 and no closing tag is needed. The limits are tested on both
    // sides: 2147483647 is read, while 2147483648 is one too many and gives -1.
    const Case cases[] = {
        {"<Result>0</Result>", 0},
        {"<Result>-3</Result>", -3},
        {"<Result> 7</Result>", 7},
        {"<Result> 7", 7},
        {"<Result>\t\r\n7<", 7},
        {"<Result>+5</Result>", 5},
        {"<Result>-0</Result>", 0},
        {"<Result>007</Result>", 7},
        {"<Result>12", 12},
        {"<Result>12abc", 12},
        {"<Result>2147483647</Result>", INT_MAX},
        {"<Result>-2147483648</Result>", INT_MIN},
        {"<Result>1</Result><Result>2</Result>", 1},
        // Something that is not a number, or does not fit an int, reads as -1.
        {"<Result>x1</Result>", -1},
        {"<Result></Result>", -1},
        {"<Result>-</Result>", -1},
        {"<Result>+-1</Result>", -1},
        {"<Result>- 1</Result>", -1},
        {"<Result>2147483648</Result>", -1},
        {"<Result>-2147483649</Result>", -1},
        {"<Result>1234567890123456789012345678901234567890</Result>", -1},
        {"<Result>-1234567890123456789012345678901234567890</Result>", -1},
        {"<Result>-", -1},
        // Nothing after the tag but white space, or no tag at all: the code is missing.
        {"<Result>", kMissing},
        {"<Result>   ", kMissing},
        {"<Result> \t\r\n\v\f", kMissing},
        {"<result>0</result>", kMissing},
        {"<Result 0", kMissing},
        {"", kMissing},
    };
    for (const Case& c : cases) {
        // The trace names the input in a failure message, since all cases share the same
        // assertion.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_result_code(c.text), c.code);
    }
}

TEST(Address, ReadsUpToFifteenAddressCharactersAfterTheFirstTag)
{
    struct Case {
        std::string text;
        AddressStatus status;
        std::string address;
    };
    const Case cases[] = {
        {"<UserIP>1.2.3.4</UserIP>", AddressStatus::ok, "1.2.3.4"},
        {"<UserIP>1.2.3.4", AddressStatus::ok, "1.2.3.4"},
        {"<UserIP>10.0.0.1 more", AddressStatus::ok, "10.0.0.1"},
        {"<UserIP>123.4.</UserIP>", AddressStatus::ok, "123.4."},
        {"<UserIP>x.X.1.2</UserIP>", AddressStatus::ok, "x.X.1.2"},
        {"<UserIP>203.0.113.254</UserIP>", AddressStatus::ok, "203.0.113.254"},
        {"<UserIP>192.168.100.200.5</UserIP>", AddressStatus::ok, "192.168.100.200"},
        {"<UserIP>1111111111111111111</UserIP>", AddressStatus::ok, "111111111111111"},
        {"<UserIP>1.2.3.4</UserIP><UserIP>5.6.7.8</UserIP>", AddressStatus::ok, "1.2.3.4"},
        // Five characters or fewer, or none at all, is a bad address.
        {"<UserIP>123.4</UserIP>", AddressStatus::bad, "123.4"},
        {"<UserIP>1.2.3</UserIP>", AddressStatus::bad, "1.2.3"},
        {"<UserIP>a.b.c.d</UserIP>", AddressStatus::bad, ""},
        {"<UserIP></UserIP>", AddressStatus::bad, ""},
        {"<UserIP> 1.2.3.4</UserIP>", AddressStatus::bad, ""},
        {"<UserIP>-1.2.3.4</UserIP>", AddressStatus::bad, ""},
        // No tag, or nothing after it: the address is missing.
        {"<UserIP>", AddressStatus::missing, ""},
        {"<Result>0</Result><UserIP>", AddressStatus::missing, ""},
        {"<userip>1.2.3.4</userip>", AddressStatus::missing, ""},
        {"", AddressStatus::missing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Address address = read_address(c.text);
        EXPECT_EQ(address.status, c.status);
        EXPECT_EQ(std::string(address.text.data()), c.address);
        // The last element must still be zero when all 15 characters are used, because the text is
        // read as a C string.
        EXPECT_EQ(address.text.back(), '\0');
    }
}

TEST(AnswerText, PlainModeReadsTheWholeAnswerUpToItsFirstZero)
{
    struct Case {
        const char* what;
        // A std::string and not a C string, since one case carries a zero byte that must count as
        // received.
        std::string received;
        Reading expected;
    };
    const std::string header = "HTTP/1.1 200 OK\r\nServer: fake\r\nContent-Type: text/html\r\n\r\n";
    // In plain mode the header belongs to the searched text, so the 9 in X-Note wins over the 0 in
    // the body. The case with the zero byte has its address tag behind that zero, hence a code but
    // no address.
    const Case cases[] = {
        {"ordinary answer", header + "<Result>0</Result><UserIP>198.51.100.7</UserIP>",
         {0, AddressStatus::ok, "198.51.100.7"}},
        {"error code with an address", header + "<Result>5</Result><UserIP>1.2.3.4</UserIP>",
         {5, AddressStatus::ok, "1.2.3.4"}},
        {"tag in a header line is found first",
         "HTTP/1.1 200 OK\r\nX-Note: <Result>9\r\n\r\n<Result>0</Result><UserIP>1.2.3.4</UserIP>",
         {9, AddressStatus::ok, "1.2.3.4"}},
        {"a zero byte ends the text", header + "<Result>0</Result>\0<UserIP>1.2.3.4</UserIP>"s,
         {0, AddressStatus::missing, ""}},
        {"no result tag", header + "<UserIP>1.2.3.4</UserIP>", {kMissing, AddressStatus::ok, "1.2.3.4"}},
        {"nothing received", "", {kMissing, AddressStatus::missing, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reading r = read_answer(PayloadMode::plain, bytes_of(c.received));
        EXPECT_EQ(r.code, c.expected.code);
        EXPECT_EQ(r.status, c.expected.status);
        EXPECT_EQ(r.address, c.expected.address);
    }
}

TEST(AnswerText, ScrambledModeRestoresTheBodyAfterTheMarker)
{
    struct Case {
        const char* what;
        std::string received;
        Reading expected;
    };
    const std::string head = "HTTP/1.1 200 OK\r\nServer: fake\r\n";
    const std::string marker = "Content-Type: text/html\r\n\r\n";
    // The body is 47 bytes long, the number given as Content-Length in the case that sends it
    // plain.
    const std::string body = "<Result>0</Result><UserIP>198.51.100.7</UserIP>";
    // Restoring starts right after the marker with key character 0. Padding zeros would restore to
    // key characters, which come after the closing tag and change neither value. A body sent plain
    // is garbled by the same step: its leading '<' (0x3C) XOR '3' (0x33) gives 0x0F, so no tag is
    // left to find. A zero byte ahead of the marker ends the search for it.
    const Case cases[] = {
        {"ordinary answer", head + marker + xor_with(body, kKey), {0, AddressStatus::ok, "198.51.100.7"}},
        {"padding zeros after the body", head + marker + xor_with(body, kKey) + std::string(40, '\0'),
         {0, AddressStatus::ok, "198.51.100.7"}},
        // The first body byte equals key character 0 and is sent as a zero byte.
        {"zero byte inside the scrambled body", head + marker + xor_with("3" + body, kKey),
         {0, AddressStatus::ok, "198.51.100.7"}},
        {"restored text ends at its first zero",
         head + marker + xor_with("<Result>0</Result>\0<UserIP>1.2.3.4</UserIP>"s, kKey),
         {0, AddressStatus::missing, ""}},
        {"tags in the header are not read",
         "HTTP/1.1 200 OK\r\nX-Note: <Result>9 <UserIP>9.9.9.9\r\n" + marker +
             xor_with("<Result>0</Result><UserIP>1.2.3.4</UserIP>", kKey),
         {0, AddressStatus::ok, "1.2.3.4"}},
        {"body sent unscrambled", head + marker + body, {kMissing, AddressStatus::missing, ""}},
        // Without the exact marker the answer text is empty.
        {"no marker", head + xor_with(body, kKey), {kMissing, AddressStatus::missing, ""}},
        {"marker in other capitals", head + "Content-type: text/html\r\n\r\n" + xor_with(body, kKey),
         {kMissing, AddressStatus::missing, ""}},
        {"content type with a parameter",
         head + "Content-Type: text/html; charset=gb2312\r\n\r\n" + xor_with(body, kKey),
         {kMissing, AddressStatus::missing, ""}},
        {"content type not the last header",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nServer: fake\r\n\r\n" + xor_with(body, kKey),
         {kMissing, AddressStatus::missing, ""}},
        {"plain answer in scrambled mode", head + "Content-Length: 47\r\n\r\n" + body,
         {kMissing, AddressStatus::missing, ""}},
        {"zero byte before the marker", "HTTP/1.1 200 OK\r\n\0"s + marker + xor_with(body, kKey),
         {kMissing, AddressStatus::missing, ""}},
        {"nothing received", "", {kMissing, AddressStatus::missing, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reading r = read_answer(PayloadMode::scrambled, bytes_of(c.received));
        EXPECT_EQ(r.code, c.expected.code);
        EXPECT_EQ(r.status, c.expected.status);
        EXPECT_EQ(r.address, c.expected.address);
    }
}

TEST(AnswerText, OnlyTheFirst1024BytesAreRead)
{
    // The filler takes up exactly the first 1024 bytes, so both tags start at offset 1024, the
    // first position that must be ignored.
    const std::string received = std::string(1024, 'a') + "<Result>0</Result><UserIP>1.2.3.4</UserIP>";
    const Reading r = read_answer(PayloadMode::plain, bytes_of(received));
    EXPECT_EQ(r.code, kMissing);
    EXPECT_EQ(r.status, AddressStatus::missing);
}

TEST(AnswerText, NothingAtAllReadsAsMissing)
{
    // A default span has a null data pointer as well as length 0, which differs from the empty
    // string used in the cases above. Both modes have to cope with it.
    for (const PayloadMode mode : {PayloadMode::plain, PayloadMode::scrambled}) {
        const Reading r = read_answer(mode, std::span<const char>{});
        EXPECT_EQ(r.code, kMissing);
        EXPECT_EQ(r.status, AddressStatus::missing);
    }
}

// A full receive leaves no terminating zero. Right after the buffer lie bytes that would
// change the reading if any search went past the bytes received.
struct FullReceive {
    std::array<char, kAnswerSize> received;
    std::array<char, 16> beyond;
};
// The test depends on the two arrays touching. With padding between them, a read past the end
// would meet other bytes than the ones planted there.
static_assert(offsetof(FullReceive, beyond) == kAnswerSize);

TEST(AnswerText, FullReceiveWithTheTagAtTheVeryEndStaysInsideIt)
{
    struct Case {
        std::string tail;    // the last bytes received
        std::string beyond;  // the bytes after the buffer, as text after restoring
        Reading expected;
    };
    // Each beyond text would change the expected reading if it were seen: "12" would become 12345,
    // the lone tag would gain the code 7, and "1.2.3" would grow into an address long enough to be
    // accepted.
    const Case cases[] = {
        {"<Result>12", "345", {12, AddressStatus::missing, ""}},
        {"<Result>", "7", {kMissing, AddressStatus::missing, ""}},
        {"<Result>  ", "7", {kMissing, AddressStatus::missing, ""}},
        {"<Resul", "t>7", {kMissing, AddressStatus::missing, ""}},
        {"<Result>0<UserIP>1.2.3.4", ".5.6", {0, AddressStatus::ok, "1.2.3.4"}},
        {"<Result>0<UserIP>1.2.3", ".4", {0, AddressStatus::bad, "1.2.3"}},
        {"<Result>0<UserIP>", "1.2.3.4", {0, AddressStatus::missing, ""}},
        {"<Result>0<UserIP", ">1.2.3.4", {0, AddressStatus::missing, ""}},
    };
    const std::string marker = "Content-Type: text/html\r\n\r\n";
    // No character of this key occurs in the tails, so no scrambled byte is zero.
    constexpr std::string_view key = "bcdfbcdfbcdfbcdfbcdfbcdfbcdfbcdf";
    for (const PayloadMode mode : {PayloadMode::plain, PayloadMode::scrambled}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.tail + (mode == PayloadMode::plain ? " (plain)" : " (scrambled)"));
            std::string received;
            std::string beyond;
            if (mode == PayloadMode::plain) {
                // The filler pushes the tail against the end of the buffer, so its last character
                // is the last byte received.
                received = std::string(kAnswerSize - c.tail.size(), 'z') + c.tail;
                beyond = c.beyond;
            } else {
                // The marker opens the answer; the restored body fills the rest to the last byte.
                const std::string body = std::string(kAnswerSize - marker.size() - c.tail.size(), 'z') + c.tail;
                received = marker + xor_with(body, key);
                // The planted bytes are scrambled from the key position that follows the last body
                // byte. A search that ran on while restoring would thus see c.beyond as readable
                // text and give a wrong result, not harmless noise.
                beyond = xor_with(c.beyond, key, body.size());
            }
            // The buffer must be exactly full.
            ASSERT_EQ(received.size(), kAnswerSize);
            // A zero byte would end the reading early, and the case would then pass without
            // testing the length limit.
            ASSERT_EQ(received.find('\0'), std::string::npos);

            // Starting from zeros leaves the rest of beyond zero after the short text is copied
            // in.
            FullReceive full{};
            std::copy(received.begin(), received.end(), full.received.begin());
            std::copy(beyond.begin(), beyond.end(), full.beyond.begin());
            // Only the received array is passed, so the span has kAnswerSize bytes and beyond lies
            // outside it.
            const Reading r = read_answer(mode, full.received, key);
            EXPECT_EQ(r.code, c.expected.code);
            EXPECT_EQ(r.status, c.expected.status);
            EXPECT_EQ(r.address, c.expected.address);
        }
    }
}

}  // namespace
