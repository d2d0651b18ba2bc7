// The forms -u takes: names and numbers, with or without a group, and those it refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>

#include "fence/account.h"
#include "fence/own_user.h"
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

// A root start without -u becomes _ddnsd where the passwd file has it, else the first id
// from 64679 on (the place the name _ddnsd fixes in 61184-65519) that neither file names,
// and warns once; a range full of named ids stops the start.
TEST(OwnUser, ItsOwnUserOrAFreeId)
{
    struct OwnCase {
        const char* name;
        std::string passwd;
        std::string group;
        int result;
        uid_t uid;
        const char* user_name;
        const char* warning;  // the start of what it writes, "" for nothing
        std::string map = "0 0 4294967295\n";  // this user namespace's uid and gid maps
    };
    const std::string root = "root:x:0:0:root:/root:/bin/sh\n";
    std::string full_range;
    for (unsigned id = 61184; id <= 65519; ++id)
        full_range += "u" + std::to_string(id) + ":x:" + std::to_string(id) + ":0::/:/bin/false\n";
    const OwnCase cases[] = {
        {"_ddnsd", root + "_ddnsd:x:997:998::/nonexistent:/usr/sbin/nologin\n", "", 0, 997, "_ddnsd", ""},
        {"no _ddnsd", root, "", 0, 64679, "64679",
         "ddnsd: warning: no user _ddnsd: the daemon runs as uid and gid 64679, which nothing on this system "
         "names; create the system user (installing the package makes it) or name one with -u (-u root keeps "
         "root on purpose)\n"},
        {"its id a user's", root + "taken:x:64679:100::/:/bin/false\n", "", 0, 64680, "64680",
         "ddnsd: warning: no user _ddnsd: the daemon runs as uid and gid 64680,"},
        {"its id a group's", root, "taken:x:64679:\n", 0, 64680, "64680",
         "ddnsd: warning: no user _ddnsd: the daemon runs as uid and gid 64680,"},
        {"no free id", full_range, "", 1, 0, "", "ddnsd: no user _ddnsd and no free id from 61184 on: create the system user"},
        {"its id not in the namespace", root, "", 0, 64680, "64680",
         "ddnsd: warning: no user _ddnsd: the daemon runs as uid and gid 64680,", "0 0 1\n64680 300000 100\n"},
        {"a namespace of one user", root, "", 2, 0, "",
         "ddnsd: warning: no user _ddnsd: this user namespace has no id but 0, so the daemon keeps the ids of "
         "the user who made it; create the system user (installing the package makes it) or name one with -u (-u "
         "root keeps root on purpose)\n",
         "         0       1000          1\n"},
        {"no range of the free ids in it", root, "", 1, 0, "", "ddnsd: no user _ddnsd and no free id from 61184 on:",
         "0 100000 1000\n"},
    };
    for (const OwnCase& c : cases) {
        SCOPED_TRACE(c.name);
        const scratch::Dir dir;
        const std::string passwd = dir.write("passwd", c.passwd);
        const std::string group = dir.write("group", c.group);
        const std::string map = dir.write("map", c.map);
        const std::string err = dir.path() + "/err";
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        Account account{};
        std::array<char, 32> buf{};
        TextOut name{buf};
        EXPECT_EQ(find_own_user(account, name, fd, {passwd.c_str(), group.c_str(), map.c_str(), map.c_str()}), c.result);
        ::close(fd);
        if (c.result == 0) {
            EXPECT_EQ(account.uid, c.uid);
            EXPECT_EQ(account.gid, c.uid == 997 ? 998U : c.uid);
        }
        EXPECT_EQ(std::string(name.view()), c.user_name);
        const std::string written = scratch::read_file(err);
        EXPECT_EQ(written.substr(0, std::string(c.warning).size()), c.warning);
        EXPECT_EQ(written.empty(), std::string(c.warning).empty()) << written;
    }
}
