// The payload scrambler: what MakeString produces, and what it leaves alone, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "update/scrambler.h"

namespace {

constexpr std::string_view kKey = "3f2a9c0d7b1e4a6f8d5c2b0e9a7f6d41";
// The tests scramble ASCII text and zero bytes with an ASCII key, which cannot give a byte of 0x80
// or more. A 0xEE found in a destination was therefore left by untouched().
constexpr unsigned char kUntouched = 0xEE;

using Window = std::array<unsigned char, kScrambleWindow>;

// The zeros after the data matter: MakeString takes no length and finds the end at the last byte
// that is not zero. The data must fit in the window, as the copy does not check.
Window window_of(std::string_view data)
{
    Window w{};
    std::copy(data.begin(), data.end(), w.begin());
    return w;
}

Window untouched()
{
    Window w;
    w.fill(kUntouched);
    return w;
}

// Built from a range, not a C string, so zero bytes among the first n are kept.
std::string first_bytes(const Window& w, std::size_t n) { return {w.begin(), w.begin() + static_cast<std::ptrdiff_t>(n)}; }

// The shortest request body: the seven lines with an empty user name and password.
constexpr std::string_view kShortestBody =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"
    "<ELinkPacket>\r\n"
    "    <MsgType>ActiveTestReq</MsgType>\r\n"
    "    <Version>1.0</Version>\r\n"
    "    <UserName></UserName>\r\n"
    "    <UserPwd></UserPwd>\r\n"
    "</ELinkPacket>\r\n";

TEST(Scrambler, ProducesTheXorOfDataAndKeyCharactersAndNothingElse)
{
    struct Case {
        const char* what;
        std::string source;
        std::size_t produced;
        std::string output;  // the first `produced` bytes of the destination
    };
    using namespace std::string_literals;
    // The count runs to the last nonzero byte of the source, so "AB" with two zeros gives 2 but a
    // zero between letters is included. There the output is the key character itself, 0 ^ 'f' =
    // 0x66. A zero in the output does not shorten the count.
    const Case cases[] = {
        // 'A' ^ '3', 'B' ^ 'f', 'C' ^ '2': the key's character codes, not the bytes it spells.
        {"three letters", "ABC", 3, "\x72\x24\x71"},
        {"all zero source", ""s, 0, ""},
        {"trailing zeros are not processed", "AB\0\0"s, 2, "\x72\x24"},
        {"inner zero is processed", "A\0C"s, 3, "\x72\x66\x71"},
        {"byte equal to the key character becomes zero", "3f2a"s, 4, "\0\0\0\0"s},
        {"byte equal to the key character inside text", "A32"s, 3, "\x72\x55\0"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Window source = window_of(c.source);
        Window destination = untouched();
        EXPECT_EQ(MakeString(source, kKey, destination), c.produced);
        EXPECT_EQ(first_bytes(destination, c.produced), c.output);
        // Past the count the destination must still hold the marker, so padding it with zeros
        // would fail too.
        EXPECT_TRUE(std::all_of(destination.begin() + static_cast<std::ptrdiff_t>(c.produced), destination.end(),
                                [](unsigned char b) { return b == kUntouched; }))
            << "bytes past the data were written";
    }
}

TEST(Scrambler, KeyRepeatsEveryThirtyTwoBytesFromTheFirstByte)
{
    // 34 letters are a full pass of the key and two more, enough to see it start over.
    const Window source = window_of(std::string(34, 'A'));
    Window destination = untouched();
    ASSERT_EQ(MakeString(source, kKey, destination), 34u);
    EXPECT_EQ(destination[0], 0x72);   // 'A' ^ '3'
    EXPECT_EQ(destination[31], 0x70);  // 'A' ^ '1'
    EXPECT_EQ(destination[32], 0x72);  // 'A' ^ '3' again
    EXPECT_EQ(destination[33], 0x27);  // 'A' ^ 'f'
    EXPECT_EQ(destination[34], kUntouched);
}

// With no zero padding to mark the end of the data, the window's own size has to stop the loop.
// 1023 = 31 * 32 + 31, so the last byte falls on the key's last character.
TEST(Scrambler, FullWindowIsProcessedToItsLastByte)
{
    Window source;
    source.fill('A');
    Window destination{};
    ASSERT_EQ(MakeString(source, kKey, destination), kScrambleWindow);
    EXPECT_EQ(destination[1023], 0x70);  // index 1023 uses key character 31, '1'
}

TEST(Scrambler, ShortestBodyKeepsItsLength)
{
    ASSERT_EQ(kShortestBody.size(), 190u);
    const Window source = window_of(kShortestBody);
    Window destination{};
    EXPECT_EQ(MakeString(source, kKey, destination), 190u);
}

// The second pass must find the same length in scrambled bytes, which works because the last one
// is not zero: offset 189 has key position 29, and '\n' ^ 'd' = 0x6e. A text whose last byte
// equals its key character would come back shorter.
TEST(Scrambler, ScramblingTwiceGivesTheTextBack)
{
    const Window source = window_of(kShortestBody);
    Window scrambled{};
    ASSERT_EQ(MakeString(source, kKey, scrambled), 190u);
    EXPECT_NE(first_bytes(scrambled, 190), kShortestBody);
    Window restored{};
    ASSERT_EQ(MakeString(scrambled, kKey, restored), 190u);
    EXPECT_EQ(first_bytes(restored, 190), kShortestBody);
    EXPECT_EQ(restored[190], 0);
}

TEST(Scrambler, EmptyKeyProducesNothing)
{
    const Window source = window_of("ABC");
    Window destination = untouched();
    // Without a key the call reports 0 bytes and leaves the destination as it was, instead of
    // copying the text through unscrambled.
    EXPECT_EQ(MakeString(source, "", destination), 0u);
    EXPECT_EQ(destination[0], kUntouched);
}

}  // namespace
