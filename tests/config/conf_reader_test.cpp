// The configuration reader over whole files: which settings each line sets, and what it prints.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "config/conf_reader.h"
#include "config/settings.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

// Every setting the reader can fill, so a case can check that the others stayed absent.
const std::map<std::string, char**> kAllSettings = {
    {"DDNS_ZUNA_USER", &DDNS_ZUNA_USER}, {"DDNS_ZUNA_PWD", &DDNS_ZUNA_PWD},
    {"DATA_TYPE", &DATA_TYPE},           {"DDNS_SERVER", &DDNS_SERVER},
    {"PORT", &PORT},                     {"SCRIPT_NAME", &SCRIPT_NAME},
    {"USER_TYPE", &USER_TYPE},           {"DATA_KEY", &DATA_KEY},
};

struct Case {
    const char* what;
    std::string file;
    std::map<std::string, std::string> settings;  // the settings set afterwards; all others absent
    std::string err;                              // standard error, exactly
};

// Bad lines are named by number and name only: the value may be a password.
std::string unknown(int line, const std::string& name)
{
    return "Unknown var name at line " + std::to_string(line) + " (" + name + ") : line ignored\n";
}
std::string zero(int line) { return "Zero-length var name at line " + std::to_string(line) + " : line ignored\n"; }
std::string too_long(int line, const std::string& name)
{
    return "Line too long at line " + std::to_string(line) + (name.empty() ? "" : " (" + name + ")") +
           " : line ignored\n";
}

// head, then n times c, then tail. Appended piece by piece: GCC 12 at -O3 reports a false
// -Wrestrict for a literal + std::string.
std::string repeated(std::string_view head, std::size_t n, char c, std::string_view tail)
{
    std::string s{head};
    s.append(n, c);
    s.append(tail);
    return s;
}

// A line of 511 characters is the longest the reader takes.
const std::string k499 = std::string(499, 'x');

const Case kCases[] = {
    // Separators
    {"equals", "PORT=80\n", {{"PORT", "80"}}, ""},
    {"blanks around equals", "PORT = 80\n", {{"PORT", "80"}}, ""},
    {"blank instead of equals", "PORT 80\n", {{"PORT", "80"}}, ""},
    {"leading blanks", "   PORT=80\n", {{"PORT", "80"}}, ""},
    {"tabs everywhere", "\t PORT\t=\t80\t \n", {{"PORT", "80"}}, ""},
    {"no newline at the end", "PORT=80", {{"PORT", "80"}}, ""},
    {"second equals is part of the value", "PORT==80\n", {{"PORT", "=80"}}, ""},
    {"name alone gives empty value", "PORT\n", {{"PORT", ""}}, ""},
    {"name and equals give empty value", "PORT =  \n", {{"PORT", ""}}, ""},
    {"name ends at other punctuation", "PORT:80\n", {{"PORT", ":80"}}, ""},
    // Values are kept as they stand
    {"blank inside value kept", "SCRIPT_NAME=/cgi bin/x\n", {{"SCRIPT_NAME", "/cgi bin/x"}}, ""},
    {"quotes and equals kept", "DDNS_ZUNA_PWD \"a=b\" 'c'\n", {{"DDNS_ZUNA_PWD", "\"a=b\" 'c'"}}, ""},
    {"hash after a value is not a comment", "DDNS_ZUNA_USER me # you\n", {{"DDNS_ZUNA_USER", "me # you"}}, ""},
    // Abbreviations: the first key, in table order, that the name equals or begins
    {"D", "D=me\n", {{"DDNS_ZUNA_USER", "me"}}, ""},
    {"DDNS", "DDNS=me\n", {{"DDNS_ZUNA_USER", "me"}}, ""},
    {"DDNS_ZUNA_P", "DDNS_ZUNA_P=pw\n", {{"DDNS_ZUNA_PWD", "pw"}}, ""},
    {"DDNS_S", "DDNS_S=10.0.0.1\n", {{"DDNS_SERVER", "10.0.0.1"}}, ""},
    {"P", "P=80\n", {{"PORT", "80"}}, ""},
    {"S", "S=/x\n", {{"SCRIPT_NAME", "/x"}}, ""},
    {"USER", "USER=1\n", {{"USER_TYPE", "1"}}, ""},
    {"DATA", "DATA=Encrypt\n", {{"DATA_TYPE", "Encrypt"}}, ""},
    {"DATA_K", "DATA_K=0123456789abcdef0123456789abcdef\n",
     {{"DATA_KEY", "0123456789abcdef0123456789abcdef"}}, ""},
    {"all full names",
     "DDNS_ZUNA_USER=u\nDDNS_ZUNA_PWD=p\nDATA_TYPE=t\nDDNS_SERVER=s\nPORT=1\nSCRIPT_NAME=n\n"
     "USER_TYPE=y\nDATA_KEY=k\n",
     {{"DDNS_ZUNA_USER", "u"}, {"DDNS_ZUNA_PWD", "p"}, {"DATA_TYPE", "t"}, {"DDNS_SERVER", "s"},
      {"PORT", "1"}, {"SCRIPT_NAME", "n"}, {"USER_TYPE", "y"}, {"DATA_KEY", "k"}},
     ""},
    // Names that match no key
    {"PORTS", "PORTS=80\n", {}, unknown(1, "PORTS")},
    {"lower case", "port=80\n", {}, unknown(1, "port")},
    {"longer than the key", "DDNS_ZUNA_USERS x\n", {}, unknown(1, "DDNS_ZUNA_USERS")},
    {"dash belongs to the name", "PORT-1=80\n", {}, unknown(1, "PORT-1")},
    {"leading blanks and line ends are no part of the name", "  PORTS 1 \t\r\n", {}, unknown(1, "PORTS")},
    {"mistyped password key shows no value", "DDNS_ZUNA_PASSWD = s3cr3t!\n", {}, unknown(1, "DDNS_ZUNA_PASSWD")},
    {"line numbers count every line", "# c\n\nPORT=1\nPORTZ=2\n", {{"PORT", "1"}}, unknown(4, "PORTZ")},
    // Empty names
    {"line starts with equals", "=80\n", {}, zero(1)},
    {"equals after blanks", " \t= 80\n", {}, zero(1)},
    {"lone carriage return", "\r\n", {}, zero(1)},
    {"bad line does not stop reading", "=80\nPORT=81\n", {{"PORT", "81"}}, zero(1)},
    // Comments and blank lines: silent, no effect
    {"comment", "# PORT=80\n", {}, ""},
    {"indented comment", " \t #PORT=80\n", {}, ""},
    {"empty line", "\n", {}, ""},
    {"line of blanks", "  \t \n", {}, ""},
    {"empty file", "", {}, ""},
    // Last line wins
    {"last line wins", "PORT=80\nP 81\n", {{"PORT", "81"}}, ""},
    // Carriage-return line ends read the same; their blank lines are empty names
    {"CRLF file",
     "# conf\r\nDDNS_SERVER = 127.0.0.1\r\n\r\nSCRIPT_NAME=/a b\r\nPORT 80\r\n",
     {{"DDNS_SERVER", "127.0.0.1"}, {"SCRIPT_NAME", "/a b"}, {"PORT", "80"}},
     zero(3)},
    // Long lines: 511 characters fit; a longer line is reported once and ignored whole
    {"a 511-character line is read whole", "SCRIPT_NAME=" + k499 + "\nPORT=80\n",
     {{"SCRIPT_NAME", k499}, {"PORT", "80"}}, ""},
    {"a 511-character last line without newline", "SCRIPT_NAME=" + k499, {{"SCRIPT_NAME", k499}}, ""},
    {"the rest of a longer line is no line of its own", "SCRIPT_NAME=" + k499 + "PORT=80\nUSER=1\n",
     {{"USER_TYPE", "1"}}, too_long(1, "SCRIPT_NAME")},
    {"a line of several buffers is reported once", repeated("P=", 2000, 'y', "\n"), {},
     too_long(1, "P")},
    {"a long line without a name", repeated("=", 600, 'y', "\n"), {}, too_long(1, "")},
    {"a long comment stays a comment, tail included", repeated("#", 510, 'x', "PORT=1\n"), {}, ""},
};

class ConfReader : public ::testing::Test {
protected:
    void SetUp() override { clear_settings(); }
    void TearDown() override { clear_settings(); }

    std::string write_conf(const std::string& content) { return dir_.write("ddns.conf", content); }

    scratch::Dir dir_{"ddnsd-conf"};
};

TEST_F(ConfReader, SettingsAndWarningsPerFile)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        clear_settings();
        const std::string path = write_conf(c.file);

        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        const int status = read_conf_file(path.c_str());
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(status, 0);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(out, "");
        for (const auto& [name, setting] : kAllSettings) {
            const auto expected = c.settings.find(name);
            if (expected == c.settings.end()) {
                EXPECT_EQ(*setting, nullptr) << name << " should be absent";
            } else {
                ASSERT_NE(*setting, nullptr) << name << " should be set";
                EXPECT_EQ(std::string(*setting), expected->second) << name;
            }
        }
    }
}

// Every setting at the longest a line allows, each set twice: each keeps the last value of
// its own, whole, beside all the others.
TEST_F(ConfReader, EverySettingKeepsItsOwnLongestValue)
{
    std::string file;
    std::map<std::string, std::string> expected;
    char fill = 'a';
    for (const auto& [name, setting] : kAllSettings) {
        expected[name] = std::string(510 - name.size(), fill++);
        file += name + "=first\n";
    }
    for (const auto& [name, value] : expected)
        file += name + "=" + value + "\n";
    const std::string path = write_conf(file);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(read_conf_file(path.c_str()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    for (const auto& [name, setting] : kAllSettings) {
        ASSERT_NE(*setting, nullptr) << name;
        EXPECT_EQ(std::string(*setting), expected[name]) << name;
    }
}

// A value no line can hold, or a place that is no setting, is refused as a value that
// cannot be stored.
TEST_F(ConfReader, ValueThatCannotBeStoredIsRefused)
{
    char* not_a_setting = nullptr;
    const std::string longest(511, 'x');
    const std::string too_long(512, 'x');
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(strdup2(too_long.c_str(), &PORT), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Could not calloc");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(strdup2("80", &not_a_setting), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Could not calloc");
    ::testing::internal::CaptureStdout();
    PORT = strdup2(longest.c_str(), &PORT);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(PORT, nullptr);
    EXPECT_EQ(std::string(PORT), longest);
}

TEST_F(ConfReader, WarningsComeOneLinePerBadLineInFileOrder)
{
    const std::string path = write_conf("PORT=80\nPORTS=1\n\n=2\n# x\nXYZ\n  \r\n");
    ::testing::internal::CaptureStderr();
    const int status = read_conf_file(path.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "Unknown var name at line 2 (PORTS) : line ignored\n"
                   "Zero-length var name at line 4 : line ignored\n"
                   "Unknown var name at line 6 (XYZ) : line ignored\n"
                   "Zero-length var name at line 7 : line ignored\n");
    ASSERT_NE(PORT, nullptr);
    EXPECT_STREQ(PORT, "80");
}

TEST_F(ConfReader, MissingFileIsOneLineNamingFileAndReason)
{
    const std::string path = dir_.path() + "/no-such.conf";
    ::testing::internal::CaptureStderr();
    const int status = read_conf_file(path.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "ddnsd: cannot open " + path + ": No such file or directory\n");
    for (const auto& [name, setting] : kAllSettings)
        EXPECT_EQ(*setting, nullptr) << name;
}

// Whatever stands at the path, the reader ends at once with one line saying why.
TEST_F(ConfReader, OnlyARegularFileOfSaneSizeIsRead)
{
    const std::string dir = dir_.path();
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir + "/zero");
    fs::create_directory(dir + "/conf.d");
    dir_.write("big", repeated("# ", 65536, 'x', "\n"));
    dir_.write("limit", repeated("#", 65534, 'x', "\n"));
    struct FileCase {
        std::string name;
        int status;
        std::string err;
    };
    const FileCase cases[] = {
        {"fifo", 1, "not a regular file"},
        {"zero", 1, "not a regular file"},
        {"conf.d", 1, "not a regular file"},
        {"big", 1, "larger than 65536 bytes"},
        {"limit", 0, ""},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        ::testing::internal::CaptureStderr();
        const int status = read_conf_file(path.c_str());
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(err, c.err.empty() ? "" : "ddnsd: cannot read " + path + ": " + c.err + "\n");
    }
}

}  // namespace
