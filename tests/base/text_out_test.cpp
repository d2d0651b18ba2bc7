// The daemon's own formatting: numbers as printf lays them out, cut text, error texts.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/error_text.h"
#include "base/text_out.h"

namespace {

// Checks text built in a fixed stack buffer through TextOut: number layout, truncation at the
// buffer's end, and error messages compared with strerror's.
TEST(TextOut, NumbersAsPrintfLaysThemOut)
{
    std::array<char, 64> buf{};
    TextOut out{buf};
    // The second argument is the least number of digits, sign not counted (-5 with 2 gives "-05");
    // the third is the total width, sign included (-42 in 5 gives "  -42").
    out.number(5, 1, 3).text("|").number(7, 2).text("|").number(-5, 2).text("|").number(-42, 1, 5);
    out.text("|").digits(0644, 8, 4).text("|").digits(0xfe, 16, 2).text("|").digits(3, 16, 2);
    // Written as a subtraction because 9223372036854775808 does not fit a long long; this value's
    // magnitude cannot be had by plain negation either.
    out.text("|").number(-9223372036854775807LL - 1);
    EXPECT_EQ(std::string(out.view()), "  5|07|-05|  -42|0644|fe|03|-9223372036854775808");
    EXPECT_FALSE(out.cut());
}

TEST(TextOut, TextThatDoesNotFitIsCutAndSaysSo)
{
    std::array<char, 6> buf{};
    TextOut out{buf};
    out.text("abc");
    EXPECT_FALSE(out.cut());
    // Six bytes hold five characters and the terminating NUL, so "de" still goes in after "abc"
    // and "fg" is dropped.
    out.text("defg");
    EXPECT_TRUE(out.cut());
    EXPECT_EQ(std::string(out.c_str()), "abcde");
}

TEST(ErrorText, SameWordsAsTheCLibrary)
{
    // 4095 has no name in errno.h, so the wording for unknown numbers is compared too.
    for (int error : {EPERM, ENOENT, EINTR, EIO, ENXIO, EBADF, EAGAIN, ENOMEM, EACCES, EFAULT, EBUSY, ENODEV,
                      ENOTDIR, EISDIR, EINVAL, ENFILE, EMFILE, ETXTBSY, EFBIG, ENOSPC, EROFS, ENAMETOOLONG,
                      ENOLCK, ENOSYS, ELOOP, EOVERFLOW, EOPNOTSUPP, ESTALE, EDQUOT, 4095}) {
        std::array<char, 128> buf{};
        TextOut out{buf};
        put_error(out, error);
        EXPECT_EQ(std::string(out.view()), std::string(std::strerror(error))) << error;
    }
}

}  // namespace
