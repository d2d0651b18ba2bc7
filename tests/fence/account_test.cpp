// The forms -u takes: names and numbers, with or without a group, and those it refuses.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "fence/account.h"
#include "tests/support/scratch.h"

namespace {

constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "# not a user\n"
    "broken:x:12\n"
    "alice:x:1000:1001:Alice:/home/alice:/bin/sh\n"
    "daemon-user:x:2000:2001::/:/usr/sbin/nologin\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
constexpr const char* kGroup =
    "root:x:0:\n"
    "staff:x:50:alice\n"
    "nogroup:x:65534:\n";

struct Case {
    const char* form;
    int result;
    uid_t uid;
    gid_t gid;
    const char* problem;
};

TEST(Account, FormsOfUserAndGroup)
{
    const scratch::Dir dir;
    const std::string passwd = dir.write("passwd", kPasswd);
    const std::string group = dir.write("group", kGroup);
    const Case cases[] = {
        {"alice", 0, 1000, 1001, ""},
        {"alice:staff", 0, 1000, 50, ""},
        {"alice:60", 0, 1000, 60, ""},
        {"1000", 0, 1000, 1001, ""},                 // a known number takes its line's group
        {"4321", 0, 4321, 4321, ""},                 // an unknown one its own number
        {"1000:staff", 0, 1000, 50, ""},
        {"65534:65534", 0, 65534, 65534, ""},
        {"nobody:nogroup", 0, 65534, 65534, ""},
        {"0", 0, 0, 0, ""},
        {"bob", 1, 0, 0, "unknown user 'bob'"},
        {"ali", 1, 0, 0, "unknown user 'ali'"},      // the whole name, not a beginning
        {"broken", 1, 0, 0, "unknown user 'broken'"},  // a line without its group
        {"-1", 1, 0, 0, "unknown user '-1'"},
        {"alice:wheel", 1, 0, 0, "unknown group 'wheel'"},
        {"4294967295", 1, 0, 0, "not a user id '4294967295'"},
        {"99999999999", 1, 0, 0, "not a user id '99999999999'"},
        {"alice:4294967295", 1, 0, 0, "not a group id '4294967295'"},
        {"", 1, 0, 0, "not a user or user:group ''"},
        {":", 1, 0, 0, "not a user or user:group ':'"},
        {"alice:", 1, 0, 0, "not a user or user:group 'alice:'"},
        {":staff", 1, 0, 0, "not a user or user:group ':staff'"},
        {"alice:staff:x", 1, 0, 0, "not a user or user:group 'alice:staff:x'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        Account found{7, 7};
        std::array<char, kMessageSize> buf{};
        TextOut problem{buf};
        EXPECT_EQ(find_account(c.form, found, problem, passwd.c_str(), group.c_str()), c.result);
        EXPECT_EQ(std::string(problem.view()), c.problem);
        if (c.result == 0) {
            EXPECT_EQ(found.uid, c.uid);
            EXPECT_EQ(found.gid, c.gid);
        }
    }
}

TEST(Account, MissingFilesKnowNoNames)
{
    const scratch::Dir dir;
    const std::string missing = dir.path() + "/missing";
    Account found{};
    std::array<char, kMessageSize> buf{};
    TextOut problem{buf};
    EXPECT_EQ(find_account("alice", found, problem, missing.c_str(), missing.c_str()), 1);
    EXPECT_EQ(std::string(problem.view()), "unknown user 'alice'");
    TextOut numbers{buf};
    EXPECT_EQ(find_account("10:20", found, numbers, missing.c_str(), missing.c_str()), 0);
    EXPECT_EQ(found.uid, 10u);
    EXPECT_EQ(found.gid, 20u);
}

}  // namespace
