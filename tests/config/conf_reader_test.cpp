// The configuration reader over whole files: which settings each line sets, and what it prints.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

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

const std::string kUnknown = "Unknown var name at line ";
const std::string kZero = "Zero-length var name at line ";
const std::string kIgnored = " : line ignored\n";

// A line of exactly 511 characters fills one read; what follows is read as a line of its own.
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
    {"PORTS", "PORTS=80\n", {}, kUnknown + "PORTS=80" + kIgnored},
    {"lower case", "port=80\n", {}, kUnknown + "port=80" + kIgnored},
    {"longer than the key", "DDNS_ZUNA_USERS x\n", {}, kUnknown + "DDNS_ZUNA_USERS x" + kIgnored},
    {"dash belongs to the name", "PORT-1=80\n", {}, kUnknown + "PORT-1=80" + kIgnored},
    {"report keeps leading blanks, cuts trailing", "  PORTS 1 \t\r\n", {},
     kUnknown + "  PORTS 1" + kIgnored},
    // Empty names
    {"line starts with equals", "=80\n", {}, kZero + "=80" + kIgnored},
    {"equals after blanks", " \t= 80\n", {}, kZero + " \t= 80" + kIgnored},
    {"lone carriage return", "\r\n", {}, kZero + kIgnored},
    {"bad line does not stop reading", "=80\nPORT=81\n", {{"PORT", "81"}}, kZero + "=80" + kIgnored},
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
     kZero + kIgnored},
    // Long lines are read 511 characters at a time
    {"a 511-character line leaves only its newline to a second read", "SCRIPT_NAME=" + k499 + "\nPORT=80\n",
     {{"SCRIPT_NAME", k499}, {"PORT", "80"}}, ""},
    {"the rest of a longer line is a line of its own", "SCRIPT_NAME=" + k499 + "PORT=80\n",
     {{"SCRIPT_NAME", k499}, {"PORT", "80"}}, ""},
    {"a rest that is no setting is reported", "SCRIPT_NAME=" + k499 + "zz top\n",
     {{"SCRIPT_NAME", k499}}, kUnknown + "zz top" + kIgnored},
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

TEST_F(ConfReader, WarningsComeOneLinePerBadLineInFileOrder)
{
    const std::string path = write_conf("PORT=80\nPORTS=1\n\n=2\n# x\nXYZ\n  \r\n");
    ::testing::internal::CaptureStderr();
    const int status = read_conf_file(path.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "Unknown var name at line PORTS=1 : line ignored\n"
                   "Zero-length var name at line =2 : line ignored\n"
                   "Unknown var name at line XYZ : line ignored\n"
                   "Zero-length var name at line  : line ignored\n");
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

TEST_F(ConfReader, UnreadableFileIsReportedNotTakenAsEmpty)
{
    // A directory opens for reading but every read fails.
    const std::string path = dir_.path() + "/conf.d";
    fs::create_directory(path);
    ::testing::internal::CaptureStderr();
    const int status = read_conf_file(path.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "ddnsd: cannot read " + path + ": Is a directory\n");
}

}  // namespace
