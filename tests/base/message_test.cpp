// Messages for the terminal: their parts laid out as the daemon says them, written whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "base/message.h"

namespace {

// What say writes, read back through a pipe.
template <class... Parts>
std::string said(const Parts&... parts)
{
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0)
        return "(no pipe)";
    // Larger than any message, so that the write never waits for a reader.
    (void)::fcntl(fds[1], F_SETPIPE_SZ, 2 * kMessageSize);
    say(fds[1], parts...);
    ::close(fds[1]);
    std::string text;
    std::array<char, 1024> chunk{};
    for (ssize_t n; (n = ::read(fds[0], chunk.data(), chunk.size())) > 0;)
        text.append(chunk.data(), static_cast<std::size_t>(n));
    ::close(fds[0]);
    return text;
}

TEST(Message, PartsAreLaidOutInOrder)
{
    const std::string path = "/etc/ddns.conf";
    EXPECT_EQ(said("ddnsd: cannot open ", path.c_str(), ": ", ErrorText{ENOENT}, "\n"),
              "ddnsd: cannot open /etc/ddns.conf: No such file or directory\n");
    EXPECT_EQ(said("line ", 7u, ", pid ", -1, ", mode ", Octal{0640, 4}, ", ", std::string_view{"view"}, "\n"),
              "line 7, pid -1, mode 0640, view\n");
    EXPECT_EQ(said(18446744073709551615ULL, " ", -9223372036854775807LL - 1), "18446744073709551615 -9223372036854775808");
}

TEST(Message, OneTooLongStillEndsItsLine)
{
    const std::string long_path(kMessageSize, 'p');
    const std::string text = said("ddnsd: cannot open ", long_path.c_str(), "\n");
    ASSERT_EQ(text.size(), kMessageSize - 1);
    EXPECT_EQ(text.substr(0, 19), "ddnsd: cannot open ");
    EXPECT_EQ(text.substr(text.size() - 5), "p...\n");
}

}  // namespace
