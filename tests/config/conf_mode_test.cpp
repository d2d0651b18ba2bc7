// The start-up warning about a configuration file that others can read or change.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/conf_mode.h"
#include "tests/support/sandbox.h"
#include "tests/support/scratch.h"

namespace {

constexpr const char* kConf =
    "DDNS_ZUNA_USER user\nDDNS_ZUNA_PWD pw\nDATA_TYPE Plain\nDDNS_SERVER 127.0.0.1\nPORT 1\nSCRIPT_NAME /x\n";

// What warn_about_conf_mode prints for a file of the given mode, and its result.
std::string warning_for(const std::string& file, mode_t mode, int* result)
{
    EXPECT_EQ(::chmod(file.c_str(), mode), 0);
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    *result = warn_about_conf_mode(file.c_str(), ::fileno(out));
    std::string text(4096, '\0');
    std::rewind(out);
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    return text;
}

TEST(ConfMode, WarnsWhenGroupOrOthersMayReadOrWrite)
{
    struct Case {
        mode_t mode;
        const char* shown;  // the mode as the warning writes it, or null for no warning
    };
    const Case cases[] = {
        {0600, nullptr}, {0400, nullptr}, {0700, nullptr}, {0611, nullptr},
        {0640, "0640"},  {0644, "0644"},  {0620, "0620"},  {0602, "0602"},
        {0604, "0604"},  {0666, "0666"},
    };
    const scratch::Dir dir{"ddnsd-conf-mode"};
    const std::string file = dir.write("ddns.conf", kConf);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << c.mode);
        int result = -1;
        const std::string text = warning_for(file, c.mode, &result);
        if (c.shown == nullptr) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(text, "");
            continue;
        }
        EXPECT_EQ(result, 1);
        EXPECT_EQ(text, "ddnsd: warning: " + file + " has mode " + c.shown +
                            ": users other than its owner can read or change it, and it holds the "
                            "account password; fix it with: chmod 600 " +
                            file + "\n");
    }
}

// Read by its group alone, where that group is the daemon's own (root:_ddnsd 0640): no
// warning. Any other group, or more than reading, still warns.
TEST(ConfMode, ReadableByTheDaemonsOwnGroupGivesNoWarning)
{
    struct Case {
        mode_t mode;
        gid_t own_group;
        bool warns;
    };
    const scratch::Dir dir{"ddnsd-conf-mode"};
    const std::string file = dir.write("ddns.conf", kConf);
    ASSERT_EQ(::chown(file.c_str(), 0, 4243), 0);
    const Case cases[] = {
        {0640, 4243, false}, {0440, 4243, false}, {0640, 4244, true},
        {0660, 4243, true},  {0644, 4243, true},  {0640, static_cast<gid_t>(-1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << c.mode << std::dec << " group " << c.own_group);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        EXPECT_EQ(warn_about_conf_mode(file.c_str(), -1, c.own_group), c.warns ? 1 : 0);
    }
}

TEST(ConfMode, MissingFileGivesNoWarning)
{
    const scratch::Dir dir{"ddnsd-conf-mode"};
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(warn_about_conf_mode((dir.path() + "/absent.conf").c_str(), ::fileno(out)), 0);
    EXPECT_EQ(::lseek(::fileno(out), 0, SEEK_END), 0);
    std::fclose(out);
}

// The real daemon, started as a user would: it warns on its terminal and still starts.
TEST(ConfMode, DaemonWarnsAndStillStarts)
{
    struct Case {
        mode_t mode;
        bool warns;
    };
    for (const Case c : {Case{0644, true}, Case{0600, false}}) {
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << c.mode);
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", kConf, c.mode);
        const sandbox::Outcome outcome = box.run({sandbox::ddnsd_path()});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        if (c.warns) {
            EXPECT_NE(outcome.err.find("ddnsd: warning: /etc/ddns.conf has mode 0644:"), std::string::npos)
                << outcome.err;
        }
        EXPECT_EQ(outcome.err.find("chmod 600 /etc/ddns.conf") != std::string::npos, c.warns) << outcome.err;
        EXPECT_TRUE(box.wait_for_log_lines(1, 10000));
        EXPECT_TRUE(box.daemon_pid().has_value());
    }
}

}  // namespace
