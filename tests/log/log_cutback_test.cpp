// A record cut back after a failed write takes back only its own bytes, whatever another
// writer did to the file meanwhile. The system's writev is replaced in this program so the
// other writer can act at the moment the daemon's write fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "log/activity_log.h"
#include "tests/support/scratch.h"

namespace {

// What the next writev does instead of the system's: null for the system's own.
std::function<ssize_t(int, const iovec*, int)> next_writev;

ssize_t real_writev(int fd, const iovec* iov, int count)
{
    return ::syscall(SYS_writev, fd, iov, count);
}

void append(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

}  // namespace

// Takes the place of the C library's writev for every caller in this program.
extern "C" ssize_t writev(int fd, const iovec* iov, int count)
{
    if (!next_writev)
        return real_writev(fd, iov, count);
    const auto hook = std::move(next_writev);
    next_writev = nullptr;
    return hook(fd, iov, count);
}

namespace {

const std::string kEarlier = "Run DDNS Update:  Send Data OK.\n";
const std::string kOther = "another writer's line\n";

class LogCutBack : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(path_, std::ios::binary) << kEarlier; }
    scratch::Log log_;
    const std::string& path_ = log_.file();
};

// A write that wrote nothing touches nothing: neither a line appended meanwhile nor a log
// emptied meanwhile is undone.
TEST_F(LogCutBack, AWriteThatWroteNothingLeavesTheFileAlone)
{
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        std::string after;
    };
    const Case cases[] = {
        {"a line appended", [&] { append(path_, kOther); }, kEarlier + kOther},
        {"the log emptied", [&] { std::ofstream(path_, std::ios::binary | std::ios::trunc); }, ""},
        {"nothing", [] {}, kEarlier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << kEarlier;
        next_writev = [&](int, const iovec*, int) -> ssize_t {
            c.meanwhile();
            errno = ENOSPC;
            return -1;
        };
        write_log("Receive Data OK.\n");
        EXPECT_EQ(log_.text(), c.after);
    }
}

// A partial write is taken back to where its own bytes began, after the other writer's line.
TEST_F(LogCutBack, APartialWriteTakesBackItsOwnBytesOnly)
{
    next_writev = [&](int fd, const iovec* iov, int) -> ssize_t {
        append(path_, kOther);
        // Seven bytes of the record reach the file, then the disk is full.
        return ::write(fd, iov[0].iov_base, 7);
    };
    write_log("Receive Data OK.\n");
    EXPECT_EQ(log_.text(), kEarlier + kOther);

    write_log("Receive Data OK.\n");
    EXPECT_EQ(log_.text(), kEarlier + kOther + "Run DDNS Update:  Receive Data OK.\n");
}

}  // namespace
