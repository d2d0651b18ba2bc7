// The activity log as a reader of the file sees it: records, creation, emptying past the limit.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "service/activity_log.h"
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
            EXPECT_EQ(content.substr(c.size), record);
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

TEST_F(ActivityLog, LogThatCannotBeOpenedDropsTheRecord)
{
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"missing directory", dir_ + "/missing/ddns.log"},
        {"path is a directory", dir_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_path = c.path.c_str();
        write_log("Set Server IP OK!\n");
        EXPECT_FALSE(fs::exists(dir_ + "/missing"));
        EXPECT_TRUE(fs::is_directory(dir_));
    }
    // The next record, with the log reachable again, is written normally.
    log_path = path_.c_str();
    write_log("Set Server IP OK!\n");
    EXPECT_EQ(log_.text(), "Run DDNS Update:  Set Server IP OK!\n");
}

}  // namespace
