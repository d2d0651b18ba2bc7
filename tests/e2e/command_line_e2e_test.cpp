// The real ddnsd's options, started as a user would in a private namespace: exit status,
// standard output and error, and whether a daemon, the log or the server saw anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;

const std::string P = "Run DDNS Update:  ";
const std::regex kTimeStamp{R"(Run DDNS Update:  [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})"};

std::string conf_for(std::uint16_t port)
{
    return "DDNS_ZUNA_USER carol\nDDNS_ZUNA_PWD secret\nDATA_TYPE Plain\nDDNS_SERVER 127.0.0.1\nPORT " +
           std::to_string(port) + "\nSCRIPT_NAME /ddns/update.php\n";
}

std::vector<std::string> ddnsd(std::vector<std::string> args)
{
    args.insert(args.begin(), sandbox::ddnsd_path());
    return args;
}

// Nothing but what the option prints: no daemon, no log, no request.
TEST(CommandLineE2E, OptionsThatOnlyPrintStartNothing)
{
    const std::string usage =
        "usage: ddnsd [-n | -1 [-v] | -t | -s] [-W] [-f FILE] [-C NAME] [-l FILE] [-u USER[:GROUP]] [-x PROGRAM]\n"
        "       ddnsd -h | -V\n"
        "Try 'ddnsd --help' for more information.\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_starts;  // what standard output begins with
        std::string err;         // what standard error ends with
    };
    const Case cases[] = {
        {{"--version"}, 0, "ddnsd 1.0.0\n", ""},
        {{"-V"}, 0, "ddnsd 1.0.0\n", ""},
        {{"--version", "-u", "nosuch"}, 0, "ddnsd 1.0.0\n", ""},
        {{"--help"}, 0, "ddnsd: dynamic DNS update client\nusage: ddnsd", ""},
        {{"-h"}, 0, "ddnsd: dynamic DNS update client\nusage: ddnsd", ""},
        {{"--once", "--help"}, 0, "ddnsd: dynamic DNS update client\n", ""},
        {{"--bogus"}, 2, "", "ddnsd: unknown option '--bogus'\n" + usage},
        {{"--bogus=1"}, 2, "", "ddnsd: unknown option '--bogus'\n" + usage},
        {{"-q"}, 2, "", "ddnsd: unknown option '-q'\n" + usage},
        {{"-nq"}, 2, "", "ddnsd: unknown option '-q'\n" + usage},
        {{"-f"}, 2, "", "ddnsd: option '-f' needs an argument\n" + usage},
        {{"--log"}, 2, "", "ddnsd: option '--log' needs an argument\n" + usage},
        {{"start"}, 2, "", "ddnsd: unexpected argument 'start'\n" + usage},
        {{"-n", "extra"}, 2, "", "ddnsd: unexpected argument 'extra'\n" + usage},
        {{"-n", "-t"}, 2, "", "ddnsd: these options cannot be combined\n" + usage},
        {{"--status", "--once"}, 2, "", "ddnsd: these options cannot be combined\n" + usage},
        {{"--config="}, 2, "", "ddnsd: a file name cannot be empty\n" + usage},
        {{"-v"}, 2, "", "ddnsd: --verbose needs --once\n" + usage},
        {{"--verbose", "-n"}, 2, "", "ddnsd: --verbose needs --once\n" + usage},
        {{"-t", "--verb"}, 2, "", "ddnsd: --verbose needs --once\n" + usage},
    };
    fake::Server server(fake::answering(fake::plain_answer(fake::result_body("0", "203.0.113.10"))));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", conf_for(server.port()));
        const sandbox::Outcome outcome = box.run(ddnsd(c.args));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_TRUE(outcome.out.starts_with(c.out_starts)) << outcome.out;
        EXPECT_TRUE(outcome.err.ends_with(c.err)) << outcome.err;
        EXPECT_FALSE(box.daemon_pid().has_value());
        EXPECT_FALSE(fs::exists(box.log_dir() + "/ddns.log"));
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(CommandLineE2E, CheckConfigReadsAndChecksOnly)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string conf;  // as /etc/ddns.conf
        int status;
        std::string out;
        std::string err;
    };
    const std::string good = conf_for(9);
    const Case cases[] = {
        {"usable", {"--check-config"}, good, 0, "ddnsd: /etc/ddns.conf: configuration OK\n", ""},
        {"usable, with a warning", {"-t"}, good + "PORTS 1\n", 0, "ddnsd: /etc/ddns.conf: configuration OK\n",
         "Unknown var name at line 7 (PORTS) : line ignored\n"},
        {"two problems", {"-t"}, "DDNS_ZUNA_USER u\nDDNS_ZUNA_PWD p\nDATA_TYPE Plain\nPORT 1\nSCRIPT_NAME\n", 1, "",
         "ddnsd: /etc/ddns.conf: DDNS_SERVER is not set\nddnsd: /etc/ddns.conf: SCRIPT_NAME is empty\n"},
        {"another file", {"-t", "-f", "/etc/other.conf"}, good, 1, "",
         "ddnsd: cannot open /etc/other.conf: No such file or directory\n"},
        {"another file that is usable", {"-t", "--config=/etc/ddns.conf"}, good, 0,
         "ddnsd: /etc/ddns.conf: configuration OK\n", ""},
        // The check creates no log, so it says what a daemon would meet; the status stays.
        {"a log whose directory is missing", {"-t", "-l", "/var/log/none/ddns.log"}, good, 0,
         "ddnsd: /etc/ddns.conf: configuration OK\n",
         "ddnsd: warning: the log /var/log/none/ddns.log could not be created: its directory does not exist: a "
         "daemon's records would be lost\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", c.conf);
        const sandbox::Outcome outcome = box.run(ddnsd(c.args));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_FALSE(box.daemon_pid().has_value());
        EXPECT_FALSE(fs::exists(box.log_dir() + "/ddns.log"));
    }
}

// The usual mistakes are used as written, so the status is what it was; each gets one warning.
TEST(CommandLineE2E, CheckConfigWarnsAboutLikelyMistakes)
{
    const std::string W = "ddnsd: /etc/ddns.conf: warning: ";
    const std::string ok = "ddnsd: /etc/ddns.conf: configuration OK\n";
    const std::string user = "DDNS_ZUNA_USER carol\n", pwd = "DDNS_ZUNA_PWD s3cret\n", type = "DATA_TYPE Plain\n",
                      server = "DDNS_SERVER 127.0.0.1\n", port = "PORT 80\n", script = "SCRIPT_NAME /ddns/update\n";
    struct Case {
        const char* what;
        std::string conf;
        std::string err;  // every warning, in order
        int status;
    };
    const Case cases[] = {
        {"none", user + pwd + type + server + port + script, "", 0},
        {"a colon for the separator", "DDNS_ZUNA_USER: carol\n" + pwd + type + server + port + script,
         W + "DDNS_ZUNA_USER starts with \":\", which is taken as part of the value; separate the name from the "
             "value with a blank or \"=\"\n",
         0},
        {"a password in quotes", user + "DDNS_ZUNA_PWD \"s3cret\"\n" + type + server + port + script,
         W + "DDNS_ZUNA_PWD is wrapped in quotes, which are taken as part of the value; write the value without "
             "them\n",
         0},
        {"single quotes, and the data type's quotes explain its plain mode",
         user + pwd + "DATA_TYPE = 'Encrypt'\nDATA_KEY 00112233445566778899aabbccddeeff\n" + server + port + script,
         W + "DATA_TYPE is wrapped in quotes, which are taken as part of the value; write the value without "
             "them\n",
         0},
        {"a relative script name", user + pwd + type + server + port + "SCRIPT_NAME = ddns/update\n",
         W + "SCRIPT_NAME \"ddns/update\" does not start with \"/\" and is posted as written; give the path on the "
             "server from its root, such as \"/ddns/update\"\n",
         0},
        {"a URL for the server", user + pwd + type + "DDNS_SERVER = http://ddns.example/\n" + port + script,
         W + "DDNS_SERVER \"http://ddns.example/\" holds a scheme and a path, but is looked up as a host name; give "
             "only the host name or address, \"ddns.example\"\n",
         0},
        {"a port with the server", user + pwd + type + "DDNS_SERVER ddns.example:8080\n" + port + script,
         W + "DDNS_SERVER \"ddns.example:8080\" holds a port, but is looked up as a host name; give only the host "
             "name or address, \"ddns.example\", and the port as PORT 8080\n",
         0},
        {"a key in plain mode", user + pwd + "DATA_TYPE encrypt\n" + server + port + script +
                                    "DATA_KEY 00112233445566778899aabbccddeeff\n",
         W + "DATA_KEY is set, but DATA_TYPE \"encrypt\" selects plain mode, so the password is sent in clear; a "
             "DATA_TYPE that starts with \"Encrypt\", capital E, selects scrambled mode\n",
         0},
        {"several at once, beside a problem", "DDNS_ZUNA_USER: carol\n" + pwd + type + "DDNS_SERVER https://h:1/x\n" +
                                                  port + "SCRIPT_NAME\n",
         "ddnsd: /etc/ddns.conf: SCRIPT_NAME is empty\n" + W +
             "DDNS_ZUNA_USER starts with \":\", which is taken as part of the value; separate the name from the "
             "value with a blank or \"=\"\n" +
             W + "DDNS_SERVER \"https://h:1/x\" holds a scheme and a port and a path, but is looked up as a host "
                 "name; give only the host name or address, \"h\", and the port as PORT 1\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", c.conf);
        const sandbox::Outcome outcome = box.run(ddnsd({"--check-config"}));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.status == 0 ? ok : "");
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.err.find("s3cret"), std::string::npos);
        EXPECT_FALSE(fs::exists(box.log_dir() + "/ddns.log"));
    }
}

// One cycle in the foreground; the exit status tells a script what happened.
TEST(CommandLineE2E, OnceExitsWithWhatHappened)
{
    const std::string kFailures[] = {"Do'nt connect DDNS Server ,Please check Network Set!",
                                     "Receive Data Error, Try again after 40S.", "Result Value : 5 Error!",
                                     "Get Result Error!", "Get IP Error!"};
    const std::string ok_answer = fake::plain_answer(fake::result_body("0", "203.0.113.10"));
    struct Case {
        const char* what;
        fake::Scenario scenario;
        bool refuse;  // point the daemon at a port where nothing listens
        int status;
        std::vector<std::string> records;  // after the time stamp
    };
    const Case cases[] = {
        {"updated", fake::answering(ok_answer), false, 0,
         {"Set Server IP OK!", "Connect DDNS Server OK.", "Send Data OK.", "Receive Data OK.", "Result Value : 0",
          "Update IP =  203.0.113.10; UP Success!"}},
        {"refused", {}, true, 3, {"Set Server IP OK!", "Do'nt connect DDNS Server ,Please check Network Set!"}},
        {"reset after the request", fake::behaving(fake::Behaviour::reset_after_request), false, 4,
         {"Set Server IP OK!", "Connect DDNS Server OK.", "Send Data OK.", "Receive Data Error, Try again after 40S."}},
        {"error code with an address", fake::answering(fake::plain_answer(fake::result_body("5", "203.0.113.10"))),
         false, 5,
         {"Set Server IP OK!", "Connect DDNS Server OK.", "Send Data OK.", "Receive Data OK.",
          "Result Value : 5 Error!", "Update IP =  203.0.113.10; UP Success!"}},
        {"no result code", fake::answering(fake::plain_answer("<UserIP>203.0.113.10</UserIP>")), false, 5,
         {"Set Server IP OK!", "Connect DDNS Server OK.", "Send Data OK.", "Receive Data OK.", "Get Result Error!"}},
        {"short address", fake::answering(fake::plain_answer(fake::result_body("0", "1.2.3"))), false, 5,
         {"Set Server IP OK!", "Connect DDNS Server OK.", "Send Data OK.", "Receive Data OK.", "Result Value : 0",
          "Get IP Error!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Server server(c.scenario);
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", conf_for(c.refuse ? fake::refusing_port() : server.port()));
        const sandbox::Outcome outcome = box.run(ddnsd({"--once"}), 30000);
        EXPECT_EQ(outcome.status, c.status);
        // The records in the log, one line each; the same on the standard streams: the
        // steps on standard output, the failure records on standard error.
        const std::vector<std::string> lines = sandbox::lines_of(box.log());
        ASSERT_EQ(lines.size(), c.records.size() + 1) << box.log();
        EXPECT_TRUE(std::regex_match(lines[0], kTimeStamp)) << lines[0];
        std::vector<std::string> steps{lines[0]};
        std::vector<std::string> failures;
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(lines[i + 1], P + c.records[i]);
            const bool failure = std::find(std::begin(kFailures), std::end(kFailures), c.records[i]) != std::end(kFailures);
            (failure ? failures : steps).push_back(P + c.records[i]);
        }
        EXPECT_EQ(sandbox::lines_of(outcome.out), steps);
        EXPECT_EQ(sandbox::lines_of(outcome.err), failures);
        EXPECT_EQ(server.requests().size(), c.refuse ? 0u : 1u);
        EXPECT_FALSE(box.daemon_pid().has_value()) << "a process was left behind";
    }
}

TEST(CommandLineE2E, OnceRefusesAnUnusableConfigurationWithoutPosting)
{
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", "DDNS_ZUNA_USER u\n");
    const sandbox::Outcome outcome = box.run(ddnsd({"-1"}));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.starts_with("ddnsd: /etc/ddns.conf: DDNS_ZUNA_PWD is not set\n")) << outcome.err;
    EXPECT_FALSE(fs::exists(box.log_dir() + "/ddns.log"));
}

// Other files for the configuration and the log: the fixed ones are left alone.
TEST(CommandLineE2E, OtherConfigurationAndLogFiles)
{
    fake::Server server(fake::answering(fake::plain_answer(fake::result_body("0", "203.0.113.10"))));
    sandbox::Sandbox box;
    box.put_etc("home.conf", conf_for(server.port()));
    const sandbox::Outcome outcome =
        box.run(ddnsd({"--once", "--config=/etc/home.conf", "-l", "/var/log/home.log"}), 30000);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::vector<std::string> lines = sandbox::lines_of(scratch::read_file(box.log_dir() + "/home.log"));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines.back(), P + "Update IP =  203.0.113.10; UP Success!");
    EXPECT_FALSE(fs::exists(box.log_dir() + "/ddns.log"));

    // The status reads the same log back.
    sandbox::Sandbox reader;
    reader.put_log("home.log", scratch::read_file(box.log_dir() + "/home.log"));
    const sandbox::Outcome status = reader.run(ddnsd({"--status", "--log=/var/log/home.log"}));
    EXPECT_EQ(status.status, 0) << status.out;
    EXPECT_NE(status.out.find("address: 203.0.113.10\noutcome: updated\n"), std::string::npos) << status.out;
}

TEST(CommandLineE2E, StatusWithoutALogSaysSo)
{
    sandbox::Sandbox box;
    const sandbox::Outcome outcome = box.run(ddnsd({"-s"}));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "ddnsd: cannot read the log /var/log/ddns.log: No such file or directory\n");
    EXPECT_FALSE(fs::exists(box.log_dir() + "/ddns.log"));
}

}  // namespace
