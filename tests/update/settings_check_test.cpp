// The start-up check: one line per problem that would make every exchange fail, and a
// warning for a PORT that is not a plain port number.
#include <gtest/gtest.h>

#include <stdio.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/conf_reader.h"
#include "config/settings.h"
#include "update/settings_check.h"

namespace {

// 32 lowercase hexadecimal digits, the form the check asks for; the bad keys below are variations
// of it.
constexpr const char* kKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// An optional without a value makes the setting absent, while an empty string counts as set. The
// check treats the two differently, so the tests must be able to express both.
void set(char*& setting, const std::optional<std::string>& value)
{
    setting = value ? strdup2(value->c_str(), &setting) : nullptr;
}

// The defaults pass the check without a message, so a case changes only what it is about. The key
// is absent because plain mode does not need one.
struct Config {
    std::optional<std::string> user = "alice";
    std::optional<std::string> password = "secret";
    std::optional<std::string> data_type = "Plain";
    std::optional<std::string> server = "ddns.example.net";
    std::optional<std::string> port = "80";
    std::optional<std::string> script = "/update";
    std::optional<std::string> key;

    // Writes all seven settings, the absent ones as null, so nothing from the previous case
    // remains.
    void apply() const
    {
        set(DDNS_ZUNA_USER, user);
        set(DDNS_ZUNA_PWD, password);
        set(DATA_TYPE, data_type);
        set(DDNS_SERVER, server);
        set(PORT, port);
        set(SCRIPT_NAME, script);
        set(DATA_KEY, key);
    }
};

// What a call printed to its stream, line by line.
std::vector<std::string> printed_by(const std::function<void(int)>& call)
{
    // The temporary file has a descriptor for the call to write to and disappears when it is
    // closed.
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    if (out == nullptr)
        return {};
    // The call writes through the descriptor, past the stream's buffer. Both share one file
    // position, which is at the end afterwards, hence the rewind before reading.
    call(::fileno(out));
    std::rewind(out);
    std::vector<std::string> lines;
    std::string line;
    // c is an int so that EOF stays distinct from every byte value, 0xFF included.
    for (int c; (c = std::fgetc(out)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    // A last line without its newline gets a marker that no expected line contains, so the
    // comparison fails instead of accepting it.
    if (!line.empty())
        lines.push_back(line + "<no newline>");
    std::fclose(out);
    return lines;
}

class SettingsCheck : public ::testing::Test {
protected:
    // The settings are globals and would otherwise carry over into the next test.
    void TearDown() override { clear_settings(); }
};

TEST_F(SettingsCheck, OneLinePerProblem)
{
    struct Case {
        const char* name;
        std::function<void(Config&)> change;
        // The expected messages in the order they are printed. Their number is also the expected
        // return value, so an empty list stands for settings that pass.
        std::vector<std::string> lines;
    };
    // DATA_TYPE is matched with regard to case: "Encrypt" and "Encrypted" ask for a key, while
    // "encrypt" counts as plain. An empty user name, password, data type or port draws no message
    // here, but an empty server or script name does.
    const std::vector<Case> cases = {
        {"usable plain settings", [](Config&) {}, {}},
        {"no user", [](Config& c) { c.user.reset(); },
         {"ddnsd: /etc/ddns.conf: DDNS_ZUNA_USER is not set"}},
        {"no password", [](Config& c) { c.password.reset(); },
         {"ddnsd: /etc/ddns.conf: DDNS_ZUNA_PWD is not set"}},
        {"no data type", [](Config& c) { c.data_type.reset(); },
         {"ddnsd: /etc/ddns.conf: DATA_TYPE is not set"}},
        {"no server", [](Config& c) { c.server.reset(); },
         {"ddnsd: /etc/ddns.conf: DDNS_SERVER is not set"}},
        {"no port", [](Config& c) { c.port.reset(); },
         {"ddnsd: /etc/ddns.conf: PORT is not set"}},
        {"no script name", [](Config& c) { c.script.reset(); },
         {"ddnsd: /etc/ddns.conf: SCRIPT_NAME is not set"}},
        {"empty values are set", [](Config& c) { c.user = ""; c.password = ""; c.data_type = ""; c.port = ""; }, {}},
        // Empty, these fail every cycle: nothing to look up, nothing to post to.
        {"empty server and script name", [](Config& c) { c.server = ""; c.script = ""; },
         {"ddnsd: /etc/ddns.conf: DDNS_SERVER is empty", "ddnsd: /etc/ddns.conf: SCRIPT_NAME is empty"}},
        {"values at their capacity", [](Config& c) {
             // These four lengths are the largest that build_request accepts. The check and the
             // request must agree, or settings that pass at start-up would fail in every exchange.
             c.user = std::string(100, 'u');
             c.password = std::string(102, 'p');
             c.script = std::string(111, 's');
             c.server = std::string(119, 'h');
         }, {}},
        {"user too long", [](Config& c) { c.user = std::string(101, 'u'); },
         {"ddnsd: /etc/ddns.conf: DDNS_ZUNA_USER is longer than 100 characters"}},
        {"password too long", [](Config& c) { c.password = std::string(103, 'p'); },
         {"ddnsd: /etc/ddns.conf: DDNS_ZUNA_PWD is longer than 102 characters"}},
        {"script name too long", [](Config& c) { c.script = std::string(112, 's'); },
         {"ddnsd: /etc/ddns.conf: SCRIPT_NAME is longer than 111 characters"}},
        {"server too long", [](Config& c) { c.server = std::string(120, 'h'); },
         {"ddnsd: /etc/ddns.conf: DDNS_SERVER is longer than 119 characters"}},
        // A control character would end a header line early and start one of the writer's own.
        {"carriage return in script name", [](Config& c) { c.script = "/u\rX-Injected: 1"; },
         {"ddnsd: /etc/ddns.conf: SCRIPT_NAME contains a control character"}},
        {"line feed in server", [](Config& c) { c.server = "host\nX: 1"; },
         {"ddnsd: /etc/ddns.conf: DDNS_SERVER contains a control character"}},
        {"tab in user", [](Config& c) { c.user = "al\tice"; },
         {"ddnsd: /etc/ddns.conf: DDNS_ZUNA_USER contains a control character"}},
        {"escape and delete in password", [](Config& c) { c.password = "se\x1b" "cr\x7f" "et"; },
         {"ddnsd: /etc/ddns.conf: DDNS_ZUNA_PWD contains a control character"}},
        {"blank in server", [](Config& c) { c.server = "ddns.example.net evil"; },
         {"ddnsd: /etc/ddns.conf: DDNS_SERVER contains a blank"}},
        {"blanks elsewhere stay allowed", [](Config& c) { c.script = "/cgi bin/u"; c.password = "a b"; c.user = "a b"; }, {}},
        {"text past ASCII is no control character", [](Config& c) { c.password = "p\xc3\xa4ss"; }, {}},
        {"scrambled with a key", [](Config& c) { c.data_type = "Encrypt"; c.key = kKey; }, {}},
        {"plain needs no key", [](Config& c) { c.data_type = "encrypt"; }, {}},
        {"scrambled without a key", [](Config& c) { c.data_type = "Encrypted"; },
         {"ddnsd: /etc/ddns.conf: DATA_KEY is not set, but DATA_TYPE selects scrambled mode"}},
        {"key too short", [](Config& c) { c.data_type = "Encrypt"; c.key = std::string(kKey, 31); },
         {"ddnsd: /etc/ddns.conf: DATA_KEY must be exactly 32 lowercase hexadecimal digits"}},
        {"key too long", [](Config& c) { c.data_type = "Encrypt"; c.key = std::string(kKey) + "0"; },
         {"ddnsd: /etc/ddns.conf: DATA_KEY must be exactly 32 lowercase hexadecimal digits"}},
        {"key in capitals", [](Config& c) { c.data_type = "Encrypt"; c.key = "0F1E2D3C4B5A69788796A5B4C3D2E1F0"; },
         {"ddnsd: /etc/ddns.conf: DATA_KEY must be exactly 32 lowercase hexadecimal digits"}},
        {"key with a letter past f", [](Config& c) { c.data_type = "Encrypt"; c.key = "0f1e2d3c4b5a69788796a5b4c3d2e1fg"; },
         {"ddnsd: /etc/ddns.conf: DATA_KEY must be exactly 32 lowercase hexadecimal digits"}},
        {"every problem is named", [](Config& c) {
             // The messages follow the order of the check, not of these changes: absent settings
             // come first, then the length, then the key. One problem does not hide the others.
             c.user.reset();
             c.port.reset();
             c.password = std::string(103, 'p');
             c.data_type = "Encrypt";
         },
         {"ddnsd: /etc/ddns.conf: DDNS_ZUNA_USER is not set",
          "ddnsd: /etc/ddns.conf: PORT is not set",
          "ddnsd: /etc/ddns.conf: DDNS_ZUNA_PWD is longer than 102 characters",
          "ddnsd: /etc/ddns.conf: DATA_KEY is not set, but DATA_TYPE selects scrambled mode"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Config for each case keeps one change from leaking into the next.
        Config config;
        c.change(config);
        config.apply();
        // Starting at -1, which is no valid count, shows up a check that was not run, as when
        // printed_by finds no temporary file.
        int problems = -1;
        // The lambda passes on the descriptor and keeps the return value, so one call yields both
        // the printed lines and the count.
        EXPECT_EQ(printed_by([&](int out) { problems = check_settings(out); }), c.lines);
        EXPECT_EQ(problems, static_cast<int>(c.lines.size()));
        // The exchange asks the same question without printing anything.
        EXPECT_EQ(check_settings(-1), problems);
    }
}

TEST_F(SettingsCheck, PortThatIsNotAPlainNumberIsAWarning)
{
    struct Case {
        std::optional<std::string> port;
        std::vector<std::string> lines;
    };
    // Builds the expected line from the text as configured and the port number that results from
    // it.
    const auto warning = [](const std::string& port, unsigned used) {
        return std::vector<std::string>{"ddnsd: /etc/ddns.conf: warning: PORT \"" + port +
                                        "\" is not a number from 1 to 65535; port " + std::to_string(used) +
                                        " is used"};
    };
    // The number used is the leading decimal number, held to the range of a 64-bit long and cut to
    // its low 16 bits. So 65616 gives 65616 - 65536 = 80, -1 gives 65535, and a value too large
    // becomes the largest long, whose low bits are also 65535. The most negative long gives 0, as
    // does text without a leading number. A leading zero does not mean octal: "08080" passes
    // without a warning.
    const std::vector<Case> cases = {
        {"80", {}},
        {"1", {}},
        {"65535", {}},
        {"08080", {}},
        {std::nullopt, {}},  // absence is the check's to report, not the warning's
        {"80abc", warning("80abc", 80)},
        {"65616", warning("65616", 80)},
        {"65536", warning("65536", 0)},
        {"0", warning("0", 0)},
        {"", warning("", 0)},
        {"http", warning("http", 0)},
        {" 80", warning(" 80", 80)},
        {"+80", warning("+80", 80)},
        {"-1", warning("-1", 65535)},
        {"99999999999999999999", warning("99999999999999999999", 65535)},
        {"-99999999999999999999", warning("-99999999999999999999", 0)},
        {"9223372036854775807", warning("9223372036854775807", 65535)},
        {"-9223372036854775808", warning("-9223372036854775808", 0)},
        {"-65535", warning("-65535", 1)},
        {"\t\f 443x", warning("\t\f 443x", 443)},
        {"--80", warning("--80", 0)},
        {"8 0", warning("8 0", 8)},
    };
    for (const Case& c : cases) {
        // An absent port has no text to show, so the trace uses a placeholder.
        SCOPED_TRACE(c.port.value_or("(absent)"));
        Config config;
        config.port = c.port;
        config.apply();
        // Neither 0 nor 1, so a call that was not made cannot pass for an answer.
        int warned = -1;
        EXPECT_EQ(printed_by([&](int out) { warned = warn_about_port(out); }), c.lines);
        // The result is 1 if a warning was printed and 0 if not. An absent port gives 0, because
        // check_settings already reports it as a problem.
        EXPECT_EQ(warned, c.lines.empty() ? 0 : 1);
    }
}

}  // namespace
