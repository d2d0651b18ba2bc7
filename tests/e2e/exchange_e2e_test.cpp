// The real ddnsd, started as a user would, talking to the fake update server: what the log,
// the terminal and the server see, in a private namespace with the test's own /etc files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/expected_request.h"
#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"

namespace {

constexpr const char* kUser = "carol";
constexpr const char* kPassword = "Pw-7hX2q!vM";
constexpr const char* kScript = "/ddns/update.php";
constexpr const char* kKey = "e99a18c428cb38d5f260853678922e03";
constexpr int kLinesWaitMs = 20000;

const std::string kPrefix = "Run DDNS Update:  ";
const std::regex kTimeStamp{R"(Run DDNS Update:  [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})"};

struct Conf {
    std::string user = kUser;
    std::string password = kPassword;
    std::string data_type = "Plain";
    std::string server = "127.0.0.1";
    std::string port;
    std::string script = kScript;
    std::string key;  // no DATA_KEY line when empty

    [[nodiscard]] std::string text() const
    {
        std::string t = "# written by the test\n";
        t += "DDNS_ZUNA_USER " + user + "\n";
        t += "DDNS_ZUNA_PWD = " + password + "\n";
        t += "DATA_TYPE=" + data_type + "\n";
        t += "DDNS_SERVER " + server + "\n";
        t += "PORT " + port + "\n";
        t += "SCRIPT_NAME " + script + "\n";
        if (!key.empty())
            t += "DATA_KEY " + key + "\n";
        return t;
    }
};

using fake::answering;

std::vector<std::string> with_prefix(const std::vector<std::string>& texts)
{
    std::vector<std::string> lines;
    for (const std::string& t : texts)
        lines.push_back(kPrefix + t);
    return lines;
}

// The records after the cycle's time stamp, which is checked for its form.
std::vector<std::string> after_time_stamp(const std::vector<std::string>& lines)
{
    EXPECT_FALSE(lines.empty());
    if (lines.empty())
        return {};
    EXPECT_TRUE(std::regex_match(lines[0], kTimeStamp)) << lines[0];
    return {lines.begin() + 1, lines.end()};
}

const std::vector<std::string> kSuccess = with_prefix({
    "Set Server IP OK!",
    "Connect DDNS Server OK.",
    "Send Data OK.",
    "Receive Data OK.",
    "Result Value : 0",
    "Update IP =  198.51.100.23; UP Success!",
});

std::string ok_answer(const std::string& data_type)
{
    const std::string body = fake::result_body("0", "198.51.100.23");
    return data_type.starts_with("Encrypt") ? fake::scrambled_answer(body, kKey) : fake::plain_answer(body);
}

// A signal the process catches has its bit set in the SigCgt mask of /proc/<pid>/status.
bool catches_signal(pid_t pid, int signal_number)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("SigCgt:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal_number - 1)) & 1U;
    }
    return false;
}

TEST(ExchangeE2E, SuccessfulCycleInEachMode)
{
    struct Case {
        const char* data_type;
        const char* key;  // on the wire, the body is XORed with this
    };
    for (const Case& c : {Case{"Plain", ""}, Case{"Encrypt", kKey}, Case{"Encrypt-v2", kKey}}) {
        SCOPED_TRACE(c.data_type);
        fake::Server server(answering(ok_answer(c.data_type)));
        sandbox::Sandbox box;
        Conf conf;
        conf.data_type = c.data_type;
        conf.port = std::to_string(server.port());
        conf.key = kKey;
        box.put_etc("ddns.conf", conf.text());

        const sandbox::Outcome outcome = box.run({sandbox::ddnsd_path()});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        ASSERT_TRUE(box.wait_for_log_lines(7, kLinesWaitMs)) << box.log();
        ASSERT_TRUE(server.wait_for_connections(1, 10000));

        // Exactly seven: the next cycle is 40 seconds away.
        EXPECT_EQ(after_time_stamp(sandbox::lines_of(box.log())), kSuccess);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0], expected::request(kScript, "127.0.0.1", kUser, kPassword, c.key));

        const std::optional<pid_t> daemon = box.daemon_pid();
        ASSERT_TRUE(daemon.has_value());
        EXPECT_TRUE(catches_signal(*daemon, SIGALRM));
        box.stop();
    }
}

// A name from the hosts file is looked up, and the Host header carries it as configured.
TEST(ExchangeE2E, HostNameFromTheHostsFile)
{
    // The longest name a request can carry: 119 characters in labels of at most 63.
    const std::string name = std::string(60, 'a') + "." + std::string(53, 'b') + ".test";
    ASSERT_EQ(name.size(), 119u);
    fake::Server server(answering(ok_answer("Plain")));
    sandbox::Sandbox box;
    box.put_etc("hosts", "127.0.0.1\tlocalhost\n127.0.0.1\t" + name + "\n", 0644);
    Conf conf;
    conf.server = name;
    conf.port = std::to_string(server.port());
    box.put_etc("ddns.conf", conf.text());

    const sandbox::Outcome outcome = box.run({sandbox::ddnsd_path()});
    EXPECT_EQ(outcome.status, 0);
    ASSERT_TRUE(box.wait_for_log_lines(7, kLinesWaitMs)) << box.log();
    ASSERT_TRUE(server.wait_for_connections(1, 10000));
    EXPECT_EQ(after_time_stamp(sandbox::lines_of(box.log())), kSuccess);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], expected::request(kScript, name, kUser, kPassword));
    box.stop();
}

// A failed cycle leaves its time stamp and one failure record, and nothing shows the password.
TEST(ExchangeE2E, FailedCyclesNameOnlyTheirFailure)
{
    fake::Server no_result(answering(fake::plain_answer("<UserIP>198.51.100.23</UserIP>")));
    fake::Server closing(answering(""));
    struct Case {
        const char* name;
        std::string server;
        std::string port;
        std::vector<std::string> records;
    };
    const std::string unresolved = "Can't resolve host.!! Please check /etc/resolv.conf !";
    const std::vector<Case> cases = {
        // The sandbox's resolv.conf names only 127.0.0.1, where no name server answers.
        {"unknown name", "no-such-host.invalid", "80", {unresolved}},
        {"a name with only an IPv6 address", "six.test", "80", {unresolved}},
        // inet_addr's error value: looked up as a name, which gives the address itself.
        {"all-ones address", "255.255.255.255", "80",
         {"Set Server IP OK!", "Do'nt connect DDNS Server ,Please check Network Set!"}},
        {"refused", "127.0.0.1", std::to_string(fake::refusing_port()),
         {"Set Server IP OK!", "Do'nt connect DDNS Server ,Please check Network Set!"}},
        {"no result code", "127.0.0.1", std::to_string(no_result.port()),
         {"Set Server IP OK!", "Connect DDNS Server OK.", "Send Data OK.", "Receive Data OK.", "Get Result Error!"}},
        {"closed without an answer", "127.0.0.1", std::to_string(closing.port()),
         {"Set Server IP OK!", "Connect DDNS Server OK.", "Send Data OK.", "Receive Data OK.", "Get Result Error!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Sandbox box;
        box.put_etc("hosts", "127.0.0.1\tlocalhost\n2001:db8::1\tsix.test\n", 0644);
        Conf conf;
        conf.server = c.server;
        conf.port = c.port;
        box.put_etc("ddns.conf", conf.text());

        const sandbox::Outcome outcome = box.run({sandbox::ddnsd_path()});
        EXPECT_EQ(outcome.status, 0);
        ASSERT_TRUE(box.wait_for_log_lines(1 + c.records.size(), kLinesWaitMs)) << box.log();
        // A record that should not be there would have had time to appear.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(after_time_stamp(sandbox::lines_of(box.log())), with_prefix(c.records));
        box.stop();
    }
}

// Settings that would fail every cycle stop the start: every problem named on the terminal,
// status 1, nothing detached and nothing logged.
TEST(ExchangeE2E, StartUpCheckStopsBeforeDetaching)
{
    struct Case {
        const char* name;
        std::string conf;
        std::vector<std::string> err;
    };
    const std::string p = "ddnsd: /etc/ddns.conf: ";
    Conf usable;
    usable.port = "8080";
    Conf long_password = usable;
    long_password.password = std::string(kPassword) + std::string(92, 'x');
    Conf long_user = usable;
    long_user.user = std::string(101, 'u');
    Conf long_script = usable;
    long_script.script = "/" + std::string(111, 's');
    Conf long_server = usable;
    long_server.server = std::string(116, 'h') + ".net";
    Conf no_key = usable;
    no_key.data_type = "Encrypt";
    Conf bad_key = no_key;
    bad_key.key = "E99A18C428CB38D5F260853678922E03";
    const std::vector<Case> cases = {
        {"empty file", "",
         {p + "DDNS_ZUNA_USER is not set", p + "DDNS_ZUNA_PWD is not set", p + "DATA_TYPE is not set",
          p + "DDNS_SERVER is not set", p + "PORT is not set", p + "SCRIPT_NAME is not set"}},
        {"no script name", "DDNS_ZUNA_USER carol\nDDNS_ZUNA_PWD " + std::string(kPassword) +
                               "\nDATA_TYPE Plain\nDDNS_SERVER 127.0.0.1\nPORT 80\n",
         {p + "SCRIPT_NAME is not set"}},
        {"password too long", long_password.text(), {p + "DDNS_ZUNA_PWD is longer than 102 characters"}},
        {"user too long", long_user.text(), {p + "DDNS_ZUNA_USER is longer than 100 characters"}},
        {"script name too long", long_script.text(), {p + "SCRIPT_NAME is longer than 111 characters"}},
        {"server too long", long_server.text(), {p + "DDNS_SERVER is longer than 119 characters"}},
        {"scrambled without a key", no_key.text(),
         {p + "DATA_KEY is not set, but DATA_TYPE selects scrambled mode"}},
        {"scrambled with a key in capitals", bad_key.text(),
         {p + "DATA_KEY must be exactly 32 lowercase hexadecimal digits"}},
        {"a warning and a problem", "DDNS_ZUNA_PWD " + std::string(kPassword) + "\nPORT 80abc\n",
         {p + "warning: PORT \"80abc\" is not a number from 1 to 65535; port 80 is used",
          p + "DDNS_ZUNA_USER is not set", p + "DATA_TYPE is not set", p + "DDNS_SERVER is not set",
          p + "SCRIPT_NAME is not set"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", c.conf);
        const sandbox::Outcome outcome = box.run({sandbox::ddnsd_path()});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(sandbox::lines_of(outcome.err), c.err);
        EXPECT_EQ(outcome.out, "");
        EXPECT_FALSE(box.daemon_pid().has_value()) << "a daemon was left running";
        struct stat st {};
        EXPECT_NE(::stat((box.log_dir() + "/ddns.log").c_str(), &st), 0) << "something was logged";
        box.stop();
    }
}

// A PORT that is not a plain number only warns; the daemon reads it as atoi does and runs.
TEST(ExchangeE2E, OddPortWarnsAndRuns)
{
    fake::Server server(answering(ok_answer("Plain")));
    struct Case {
        std::string port;
        unsigned used;
    };
    for (const Case& c : {Case{std::to_string(server.port()) + "abc", server.port()},
                          Case{std::to_string(server.port() + 65536U), server.port()}}) {
        SCOPED_TRACE(c.port);
        sandbox::Sandbox box;
        Conf conf;
        conf.port = c.port;
        box.put_etc("ddns.conf", conf.text());
        const std::size_t before = server.requests().size();

        const sandbox::Outcome outcome = box.run({sandbox::ddnsd_path()});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "ddnsd: /etc/ddns.conf: warning: PORT \"" + c.port +
                                   "\" is not a number from 1 to 65535; port " + std::to_string(c.used) +
                                   " is used\n");
        ASSERT_TRUE(box.wait_for_log_lines(7, kLinesWaitMs)) << box.log();
        EXPECT_EQ(after_time_stamp(sandbox::lines_of(box.log())), kSuccess);
        EXPECT_TRUE(server.wait_for_connections(before + 1, 10000));
        box.stop();
    }
}

// Seconds since the epoch of a time-stamp record, read in the same local time the daemon used.
std::time_t time_of(const std::string& line)
{
    std::tm t{};
    std::istringstream in(line.substr(kPrefix.size()));
    in >> std::get_time(&t, "%a %b %d %H:%M:%S %Y");
    EXPECT_FALSE(in.fail()) << line;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// The daemon as it runs for real: a successful cycle, the full pause after the exchange has
// ended, and the next successful cycle.
TEST(ExchangeE2E, TwoCyclesFortySecondsApart)
{
    fake::Server server(answering(ok_answer("Plain")));
    sandbox::Sandbox box;
    Conf conf;
    conf.port = std::to_string(server.port());
    box.put_etc("ddns.conf", conf.text());

    const sandbox::Outcome outcome = box.run({sandbox::ddnsd_path()});
    EXPECT_EQ(outcome.status, 0);
    ASSERT_TRUE(box.wait_for_log_lines(7, kLinesWaitMs)) << box.log();
    // The log's modification time is when the first cycle's last record was written.
    struct stat st {};
    ASSERT_EQ(::stat((box.log_dir() + "/ddns.log").c_str(), &st), 0);
    const std::time_t first_end = st.st_mtim.tv_sec;

    ASSERT_TRUE(box.wait_for_log_lines(14, 60000)) << box.log();
    const std::vector<std::string> lines = sandbox::lines_of(box.log());
    box.stop();
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(after_time_stamp({lines.begin(), lines.begin() + 7}), kSuccess);
    EXPECT_EQ(after_time_stamp({lines.begin() + 7, lines.end()}), kSuccess);

    const std::time_t second_start = time_of(lines[7]);
    EXPECT_GE(second_start, first_end + 40) << lines[7];
    EXPECT_LT(second_start, first_end + 55) << lines[7];
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
