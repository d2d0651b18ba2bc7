// The activity log as a reader of the file sees it: records, creation, emptying past the limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "log/activity_log.h"
#include "base/signals.h"
#include "base/unique_fd.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kLimit = 921600;  // 900 * 1024 bytes

class ActivityLog : public ::testing::Test {
protected:
    // A log of the given size: "old\n" followed by zero bytes.
    void make_log(std::uintmax_t size)
    {
        std::ofstream(path_, std::ios::binary) << "old\n";
        fs::resize_file(path_, size);
    }

    scratch::Log log_;
    const std::string& dir_ = log_.dir().path();
    const std::string& path_ = log_.file();
};

TEST_F(ActivityLog, FirstRecordCreatesTheLogWithMode0644)
{
    // The daemon runs with a file-creation mask of 0; the log must still not be world-writable.
    const mode_t old_mask = ::umask(0);
    write_log("Set Server IP OK!\n");
    ::umask(old_mask);

    EXPECT_EQ(log_.text(), "Run DDNS Update:  Set Server IP OK!\n");
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ActivityLog, RecordsAreAppendedAsGiven)
{
    std::ofstream(path_, std::ios::binary) << "earlier line\n";
    write_log("Send Data OK.\n");
    write_log("Result Value : 0\n");
    // The text is written as it stands: no newline is added to one that lacks it.
    write_log("no newline");
    EXPECT_EQ(log_.text(), "earlier line\n"
                                "Run DDNS Update:  Send Data OK.\n"
                                "Run DDNS Update:  Result Value : 0\n"
                                "Run DDNS Update:  no newline");
}

TEST_F(ActivityLog, EmptiedOnlyWhenLargerThanTheLimit)
{
    const std::string record = "Run DDNS Update:  Receive Data OK.\n";
    struct Case {
        std::uintmax_t size;
        bool emptied;
    };
    const Case cases[] = {{0, false}, {kLimit - 1, false}, {kLimit, false}, {kLimit + 1, true},
                          {2 * kLimit, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        make_log(c.size);
        write_log("Receive Data OK.\n");
        const std::string content = log_.text();
        if (c.emptied) {
            EXPECT_EQ(content, record);
        } else {
            ASSERT_EQ(content.size(), c.size + record.size());
            EXPECT_EQ(content.substr(static_cast<std::size_t>(c.size)), record);
        }
    }
}

TEST_F(ActivityLog, ExactlyAtTheLimitTheNextRecordGrowsItAndTheOneAfterEmptiesIt)
{
    make_log(kLimit);
    struct stat before {};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);

    write_log("Send Data OK.\n");
    EXPECT_EQ(fs::file_size(path_), kLimit + std::string("Run DDNS Update:  Send Data OK.\n").size());

    write_log("Receive Data OK.\n");
    EXPECT_EQ(log_.text(), "Run DDNS Update:  Receive Data OK.\n");

    // Emptied in place: the same file, not a new one put in its place.
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_dev, before.st_dev);
}

// Runs write_log in a child process that an alarm ends after a few seconds, so a log that
// blocks the open shows as a failure, not as a test that never ends. True if it returned.
bool write_log_in_child(const char* text)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(5);
        write_log(text);
        ::_exit(0);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Only a regular file with a single link is written or emptied: a link planted in /var/log
// must not aim the root daemon at another file, and a FIFO must not hold it.
TEST_F(ActivityLog, AnythingButAPlainFileAtThePathIsLeftAlone)
{
    // Past the limit, so emptying it would show as well as appending to it.
    const std::string victim = dir_ + "/victim";
    const std::string victim_bytes = "precious\n" + std::string(kLimit, 'v');
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"symbolic link to a file", [&] { fs::create_symlink(victim, path_); }},
        {"dangling symbolic link", [&] { fs::create_symlink(dir_ + "/created", path_); }},
        {"hard link to a file", [&] { fs::create_hard_link(victim, path_); }},
        {"FIFO without a reader", [&] { fs::create_symlink(fifo, path_); }},
        {"FIFO itself", [&] { fs::rename(fifo, path_); }},
        {"directory", [&] { fs::create_directory(path_); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(victim, std::ios::binary) << victim_bytes;
        c.plant();
        const auto before = fs::symlink_status(path_).type();

        EXPECT_TRUE(write_log_in_child("Set Server IP OK!\n")) << "write_log did not return";
        EXPECT_EQ(scratch::read_file(victim), victim_bytes);
        EXPECT_FALSE(fs::exists(dir_ + "/created"));
        EXPECT_EQ(fs::symlink_status(path_).type(), before);
        if (fs::is_fifo(fs::symlink_status(path_)))
            fs::rename(path_, fifo);
        else
            fs::remove(path_);
    }
    // With a plain file back in place, the next record is written normally.
    write_log("Set Server IP OK!\n");
    EXPECT_EQ(log_.text(), "Run DDNS Update:  Set Server IP OK!\n");
}

// A reader at the other end of a FIFO gets nothing, and going away kills nobody.
TEST_F(ActivityLog, FifoWithAReaderGetsNothing)
{
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(write_log_in_child("Send Data OK.\n"));
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "a record went into the FIFO";
    ::close(reader);
}

// When the disk fills part-way through a record, the record is taken back whole: the file
// ends where it ended before, and the next record starts a line of its own.
TEST_F(ActivityLog, ATornRecordIsCutBack)
{
    const std::string earlier = "Run DDNS Update:  Send Data OK.\n";
    std::ofstream(path_, std::ios::binary) << earlier;
    const pid_t child = ::fork();
    if (child == 0) {
        // The file may grow by 10 bytes only. The daemon's own start-up makes the write stop
        // there (EFBIG) instead of the signal killing it.
        if (reset_signals() != 0)
            ::_exit(1);
        const rlimit limit{earlier.size() + 10, earlier.size() + 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        write_log("Receive Data OK.\n");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(log_.text(), earlier);

    write_log("Receive Data OK.\n");
    EXPECT_EQ(log_.text(), earlier + "Run DDNS Update:  Receive Data OK.\n");
}

// Standard error is a pipe of the given size that nobody reads until the test does, with
// every record mirrored to the standard streams, as in the foreground; both put back at the
// end. The records written are failure records, which go to standard error (steps go to
// standard output, in the same way).
class FullStandardError {
public:
    explicit FullStandardError(int pipe_size)
    {
        std::array<int, 2> ends{};
        EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
        read_end_ = UniqueFd{ends[0]};
        const UniqueFd write_end{ends[1]};
        EXPECT_EQ(::fcntl(read_end_.get(), F_SETPIPE_SZ, pipe_size), pipe_size);
        EXPECT_EQ(::fcntl(read_end_.get(), F_SETFL, O_NONBLOCK), 0);
        EXPECT_EQ(::dup2(write_end.get(), STDERR_FILENO), STDERR_FILENO);
        log_to_stderr = true;
    }
    ~FullStandardError()
    {
        log_to_stderr = false;
        (void)::dup2(saved_.get(), STDERR_FILENO);
    }
    FullStandardError(const FullStandardError&) = delete;
    FullStandardError& operator=(const FullStandardError&) = delete;

    // What the pipe holds, emptying it.
    std::string drain() const
    {
        std::string text;
        std::array<char, 4096> buf{};
        for (ssize_t n; (n = ::read(read_end_.get(), buf.data(), buf.size())) > 0;)
            text.append(buf.data(), static_cast<std::size_t>(n));
        return text;
    }

private:
    UniqueFd saved_{::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)};
    UniqueFd read_end_;
};

using std::chrono::steady_clock;
const std::string P = "Run DDNS Update:  ";

// A pipe of one page is full once it holds a record. The records after it wait a moment at
// most and are dropped whole; the file gets them all; once the pipe has been read, the
// next record is led by the count of the dropped ones, and the count starts afresh.
TEST_F(ActivityLog, AFullStandardErrorDropsRecordsWholeAndCountsThem)
{
    const FullStandardError err(4096);
    write_log("Get Result Error!\n", RecordKind::failure);
    const auto start = steady_clock::now();
    for (int i = 0; i < 5; ++i)
        write_log("Send Data Error, Try again after 40S.\n", RecordKind::failure);
    // 100 ms for the first, none for the others: far below a second even on a slow machine.
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(err.drain(), P + "Get Result Error!\n");

    write_log("Receive Data Error, Try again after 40S.\n", RecordKind::failure);
    EXPECT_EQ(err.drain(), "ddnsd: warning: standard error was full: 5 records were dropped\n" + P + "Receive Data Error, Try again after 40S.\n");
    write_log("Get IP Error!\n", RecordKind::failure);
    EXPECT_EQ(err.drain(), P + "Get IP Error!\n");

    std::string all = P + "Get Result Error!\n";
    for (int i = 0; i < 5; ++i)
        all += P + "Send Data Error, Try again after 40S.\n";
    EXPECT_EQ(log_.text(), all + P + "Receive Data Error, Try again after 40S.\n" + P + "Get IP Error!\n");
}

// A write that blocks though poll said there was room (here a record longer than the room
// left) is ended by the timer: the caller is back at once, and the line cut short is ended
// before the next one, which says that one record was dropped.
TEST_F(ActivityLog, AWriteThatBlocksAnywayIsEndedInTime)
{
    const FullStandardError err(8192);
    write_log("Get Result Error!\n", RecordKind::failure);
    const std::string long_text = std::string(10000, 'x') + "\n";
    const auto start = steady_clock::now();
    write_log(long_text.c_str(), RecordKind::failure);
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(1));
    const std::string shown = err.drain();
    ASSERT_GT(shown.size(), P.size() + 18);
    EXPECT_EQ(shown.substr(0, P.size() + 18), P + "Get Result Error!\n");
    EXPECT_NE(shown.back(), '\n');

    write_log("Receive Data Error, Try again after 40S.\n", RecordKind::failure);
    EXPECT_EQ(err.drain(), "\nddnsd: warning: standard error was full: 1 record was dropped\n" + P + "Receive Data Error, Try again after 40S.\n");
    EXPECT_EQ(log_.text(), P + "Get Result Error!\n" + P + long_text + P + "Receive Data Error, Try again after 40S.\n");
}

}  // namespace
