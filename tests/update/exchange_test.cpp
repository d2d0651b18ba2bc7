// The update exchange run in-process against the fake update server on 127.0.0.1: the
// records it leaves in the activity log, its report, the bytes on the wire and its limits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/conf_reader.h"
#include "config/settings.h"
#include "log/activity_log.h"
#include "tests/support/expected_request.h"
#include "tests/support/fake_server.h"
#include "tests/support/scratch.h"
#include "update/exchange.h"

using namespace std::string_literals;

// Shapes the sends of the thread that asks for it, so a test can make the kernel look as if
// it took the request in pieces, was interrupted, or failed part-way. The fake server's
// thread keeps the defaults and sends normally.
namespace send_control {
thread_local std::size_t chunk = 0;       // at most this many bytes per call; 0: no limit
thread_local std::size_t fail_after = 0;  // fail with EPIPE once this many have gone; 0: never
thread_local int interruptions = 0;       // calls that fail with EINTR before anything goes
thread_local int delay_ms = 0;            // pause after each call that sent something
thread_local std::size_t sent = 0;

void reset()
{
    chunk = 0;
    fail_after = 0;
    interruptions = 0;
    delay_ms = 0;
    sent = 0;
}
}  // namespace send_control

extern "C" ssize_t send(int fd, const void* buf, size_t len, int flags)
{
    using namespace send_control;
    if (interruptions > 0) {
        --interruptions;
        errno = EINTR;
        return -1;
    }
    if (fail_after != 0 && sent >= fail_after) {
        errno = EPIPE;
        return -1;
    }
    std::size_t n = len;
    if (chunk != 0 && n > chunk)
        n = chunk;
    if (fail_after != 0 && n > fail_after - sent)
        n = fail_after - sent;
    const ssize_t r = ::sendto(fd, buf, n, flags, nullptr, 0);
    if (r > 0) {
        sent += static_cast<std::size_t>(r);
        if (delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    }
    return r;
}

namespace {

constexpr const char* kKey = "8d777f385d3dfec8815d20f7496026dc";
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "pw-Zq81!x";
constexpr const char* kScript = "/ddns/update.php";

const std::string kSetIp = "Set Server IP OK!";
const std::string kConnected = "Connect DDNS Server OK.";
const std::string kSent = "Send Data OK.";
const std::string kReceived = "Receive Data OK.";
const std::string kNoConnect = "Do'nt connect DDNS Server ,Please check Network Set!";
const std::string kSendError = "Send Data Error, Try again after 40S.";
const std::string kReceiveError = "Receive Data Error, Try again after 40S.";
const std::string kNoResult = "Get Result Error!";
const std::string kNoAddress = "Get Up IP Error!";
const std::string kBadAddress = "Get IP Error!";
const std::string kConfigError = "Config Error, Please check /etc/ddns.conf!";

std::vector<std::string> records_then(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The four records of an exchange that got as far as an answer.
std::vector<std::string> received_then(const std::vector<std::string>& tail)
{
    return records_then({kSetIp, kConnected, kSent, kReceived}, tail);
}

using fake::answering;
using fake::behaving;

std::string plain_ok(const char* address = "203.0.113.7")
{
    return fake::plain_answer(fake::result_body("0", address));
}

void set(char*& setting, const std::optional<std::string>& value)
{
    setting = value ? strdup2(value->c_str(), &setting) : nullptr;
}

struct Config {
    std::optional<std::string> user = kUser;
    std::optional<std::string> password = kPassword;
    std::optional<std::string> data_type = "Plain";
    std::optional<std::string> server = "127.0.0.1";
    std::optional<std::string> port;  // the fake server's when not given
    bool port_absent = false;
    std::optional<std::string> script = kScript;
    std::optional<std::string> key = kKey;
};

class Exchange : public ::testing::Test {
protected:
    void SetUp() override { send_control::reset(); }

    void TearDown() override
    {
        send_control::reset();
        clear_settings();
    }

    void configure(const Config& c, std::uint16_t port)
    {
        set(DDNS_ZUNA_USER, c.user);
        set(DDNS_ZUNA_PWD, c.password);
        set(DATA_TYPE, c.data_type);
        set(DDNS_SERVER, c.server);
        set(PORT, c.port_absent ? std::nullopt
                                : c.port ? c.port
                                         : std::optional<std::string>(std::to_string(port)));
        set(SCRIPT_NAME, c.script);
        set(DATA_KEY, c.key);
    }

    // The texts of the records written so far, prefix checked and cut off; the log is emptied.
    std::vector<std::string> take_records()
    {
        std::vector<std::string> records = log_.records();
        log_.clear();
        return records;
    }

    scratch::Log log_;
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the exchange reports to the hooks and to a one-shot run: how it ended, the address
// it accepted, and its last record, which the log's records must end with.
void expect_report(const ExchangeReport& report, ExchangeOutcome outcome, const std::string& address,
                   const std::vector<std::string>& records)
{
    EXPECT_EQ(report.outcome, outcome);
    EXPECT_EQ(std::string(report.address.data()), address);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(std::string(report.record.data()), records.back() + "\n");
}

// ----------------------------------------------------------------------------------------

struct AnswerCase {
    const char* name;
    const char* data_type;
    bool scrambled;  // the request's body must travel scrambled
    fake::Scenario scenario;
    std::vector<std::string> records;
    ExchangeOutcome outcome;
    std::string address;  // accepted; empty for none
};

TEST_F(Exchange, RecordsAndReportForEachAnswer)
{
    const std::string ok_body = fake::result_body("0", "203.0.113.7");
    const std::string success = "Update IP =  203.0.113.7; UP Success!";
    // More than one receive's worth: what lies past the first 1024 bytes is never seen.
    const std::string padding(1100, ' ');
    const std::string late_address =
        "<Result>0</Result>\r\n" + padding + "<UserIP>198.51.100.9</UserIP>\r\n";
    const std::string early_everything = ok_body + padding;
    // A body that begins with the key's own first characters scrambles to zero bytes.
    const std::string zero_led_body = std::string(kKey, 4) + ok_body;

    using enum ExchangeOutcome;
    const std::vector<AnswerCase> cases = {
        {"plain success", "Plain", false, answering(plain_ok()),
         received_then({"Result Value : 0", success}), updated, "203.0.113.7"},
        {"scrambled success", "Encrypt", true, answering(fake::scrambled_answer(ok_body, kKey)),
         received_then({"Result Value : 0", success}), updated, "203.0.113.7"},
        {"longer word still scrambled", "Encrypted", true,
         answering(fake::scrambled_answer(ok_body, kKey)), received_then({"Result Value : 0", success}), updated, "203.0.113.7"},
        {"lower case is plain", "encrypt", false, answering(plain_ok()),
         received_then({"Result Value : 0", success}), updated, "203.0.113.7"},
        {"empty type is plain", "", false, answering(plain_ok()), received_then({"Result Value : 0", success}), updated, "203.0.113.7"},
        {"plain mode does not restore a scrambled answer", "Plain", false,
         answering(fake::scrambled_answer(ok_body, kKey)), received_then({kNoResult}), rejected, ""},
        {"error code with a valid address still succeeds", "Plain", false,
         answering(fake::plain_answer(fake::result_body("5", "203.0.113.7"))),
         received_then({"Result Value : 5 Error!", success}), updated_with_error_code, "203.0.113.7"},
        {"negative error code", "Encrypt", true,
         answering(fake::scrambled_answer(fake::result_body("-3", "203.0.113.7"), kKey)),
         received_then({"Result Value : -3 Error!", success}), updated_with_error_code, "203.0.113.7"},
        {"no result element", "Plain", false,
         answering(fake::plain_answer("<UserIP>203.0.113.7</UserIP>\r\n")), received_then({kNoResult}), rejected, ""},
        {"closed without an answer", "Plain", false, behaving(fake::Behaviour::close_at_once),
         received_then({kNoResult}), rejected, ""},
        {"reset after the request", "Plain", false, behaving(fake::Behaviour::reset_after_request),
         {kSetIp, kConnected, kSent, kReceiveError}, broken_off, ""},
        {"no address element", "Plain", false, answering(fake::plain_answer("<Result>0</Result>\r\n")),
         received_then({"Result Value : 0", kNoAddress}), rejected, ""},
        {"nothing after the address tag", "Plain", false, answering(fake::plain_answer("<Result>0</Result><UserIP>")),
         received_then({"Result Value : 0", kNoAddress}), rejected, ""},
        {"address of five characters", "Plain", false,
         answering(fake::plain_answer(fake::result_body("0", "1.2.3"))),
         received_then({"Result Value : 0", kBadAddress}), rejected, ""},
        {"address of six characters", "Plain", false,
         answering(fake::plain_answer(fake::result_body("0", "1.2.34"))),
         received_then({"Result Value : 0", "Update IP =  1.2.34; UP Success!"}), updated, "1.2.34"},
        {"address that is not one", "Plain", false,
         answering(fake::plain_answer(fake::result_body("0", "gateway"))),
         received_then({"Result Value : 0", kBadAddress}), rejected, ""},
        {"address cut to fifteen characters", "Plain", false,
         answering(fake::plain_answer(fake::result_body("0", "100.100.100.1001"))),
         received_then({"Result Value : 0", "Update IP =  100.100.100.100; UP Success!"}), updated, "100.100.100.100"},
        {"address past the first 1024 bytes", "Plain", false, answering(fake::plain_answer(late_address)),
         received_then({"Result Value : 0", kNoAddress}), rejected, ""},
        {"answer longer than 1024 bytes", "Plain", false, answering(fake::plain_answer(early_everything)),
         received_then({"Result Value : 0", success}), updated, "203.0.113.7"},
        {"plain text ends at a zero byte", "Plain", false, answering(fake::plain_answer("\0"s + ok_body)),
         received_then({kNoResult}), rejected, ""},
        {"scrambled body with zero bytes", "Encrypt", true,
         answering(fake::scrambled_answer(zero_led_body, kKey)), received_then({"Result Value : 0", success}), updated, "203.0.113.7"},
        {"scrambled answer without the marker", "Encrypt", true,
         answering("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gb2312\r\n\r\n" +
                   fake::xor_with_key(ok_body, kKey)),
         received_then({kNoResult}), rejected, ""},
        {"scrambled answer whose marker is not the last header", "Encrypt", true,
         answering("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nServer: fake\r\n\r\n" +
                   fake::xor_with_key(ok_body, kKey)),
         received_then({kNoResult}), rejected, ""},
    };

    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Server server(c.scenario);
        Config config;
        config.data_type = c.data_type;
        configure(config, server.port());
        const std::size_t descriptors = scratch::open_descriptors();

        expect_report(run_exchange(), c.outcome, c.address, c.records);
        EXPECT_EQ(take_records(), c.records);

        ASSERT_TRUE(server.wait_for_connections(1, 10000));
        const std::vector<std::string> requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0],
                  expected::request(kScript, "127.0.0.1", kUser, kPassword, c.scrambled ? kKey : ""));
        EXPECT_EQ(scratch::settled_descriptors(descriptors), descriptors) << "the exchange left a descriptor open";
    }
}

TEST_F(Exchange, RequestBytesForTheShortestAccount)
{
    fake::Server server(answering(plain_ok()));
    Config config;
    config.user = "u";
    config.password = "p";
    config.script = "/u";
    configure(config, server.port());

    const std::vector<std::string> records = received_then({"Result Value : 0", "Update IP =  203.0.113.7; UP Success!"});
    expect_report(run_exchange(), ExchangeOutcome::updated, "203.0.113.7", records);
    EXPECT_EQ(take_records(), records);
    ASSERT_TRUE(server.wait_for_connections(1, 10000));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              "POST /u HTTP/1.1\r\n"
              "Host: 127.0.0.1\r\n"
              "Content-type: text/html;charset=gb2312\r\n"
              "Content-length: 192\r\n"
              "Connection: Close\r\n"
              "\r\n"
              "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"
              "<ELinkPacket>\r\n"
              "    <MsgType>ActiveTestReq</MsgType>\r\n"
              "    <Version>1.0</Version>\r\n"
              "    <UserName>u</UserName>\r\n"
              "    <UserPwd>p</UserPwd>\r\n"
              "</ELinkPacket>\r\n"s);
}

TEST_F(Exchange, ValuesAtTheirCapacityGoOutWhole)
{
    const std::string user(100, 'u');
    const std::string password(102, 'p');
    const std::string script = "/" + std::string(110, 's');
    for (const char* type : {"Plain", "Encrypt"}) {
        SCOPED_TRACE(type);
        fake::Server server(answering(std::string(type) == "Plain"
                                          ? plain_ok()
                                          : fake::scrambled_answer(fake::result_body("0", "203.0.113.7"), kKey)));
        Config config;
        config.user = user;
        config.password = password;
        config.script = script;
        config.data_type = type;
        configure(config, server.port());

        const std::vector<std::string> records =
            received_then({"Result Value : 0", "Update IP =  203.0.113.7; UP Success!"});
        expect_report(run_exchange(), ExchangeOutcome::updated, "203.0.113.7", records);
        EXPECT_EQ(take_records(), records);
        ASSERT_TRUE(server.wait_for_connections(1, 10000));
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0], expected::request(script, "127.0.0.1", user, password,
                                                          std::string(type) == "Plain" ? "" : kKey));
    }
}

// The update loop's 0/1: 0 whenever an address was accepted, whatever the result code.
TEST_F(Exchange, ZunaIsZeroForAnAcceptedAddress)
{
    struct Case {
        const char* name;
        std::optional<fake::Scenario> scenario;  // none: a port that refuses
        int result;
    };
    const std::vector<Case> cases = {
        {"result 0", answering(plain_ok()), 0},
        {"an error code with an address", answering(fake::plain_answer(fake::result_body("5", "203.0.113.7"))), 0},
        {"no address", answering(fake::plain_answer("<Result>0</Result>\r\n")), 1},
        {"refused", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<fake::Server> server;
        if (c.scenario)
            server = std::make_unique<fake::Server>(*c.scenario);
        configure(Config{}, server ? server->port() : fake::refusing_port());
        EXPECT_EQ(UPDDNS_ZUNA(), c.result);
        (void)take_records();
    }
}

// Whatever the start-up check let through, nothing absent or too long is formatted or sent.
TEST_F(Exchange, UnusableSettingsAreAConfigErrorRecord)
{
    struct Case {
        const char* name;
        std::function<void(Config&)> change;
    };
    const std::vector<Case> cases = {
        {"no user", [](Config& c) { c.user.reset(); }},
        {"no password", [](Config& c) { c.password.reset(); }},
        {"no data type", [](Config& c) { c.data_type.reset(); }},
        {"no server", [](Config& c) { c.server.reset(); }},
        {"no port", [](Config& c) { c.port_absent = true; }},
        {"no script name", [](Config& c) { c.script.reset(); }},
        {"user too long", [](Config& c) { c.user = std::string(101, 'u'); }},
        {"password too long", [](Config& c) { c.password = std::string(103, 'p'); }},
        {"script name too long", [](Config& c) { c.script = "/" + std::string(111, 's'); }},
        {"server too long", [](Config& c) { c.server = std::string(120, '1'); }},
        {"scrambled without a key", [](Config& c) { c.data_type = "Encrypt"; c.key.reset(); }},
        {"scrambled with a short key", [](Config& c) { c.data_type = "Encrypt"; c.key = std::string(kKey, 31); }},
        {"scrambled with an upper-case key", [](Config& c) {
             c.data_type = "Encrypt";
             c.key = "8D777F385D3DFEC8815D20F7496026DC";
         }},
    };
    fake::Server server(answering(plain_ok()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        c.change(config);
        configure(config, server.port());
        const std::size_t descriptors = scratch::open_descriptors();

        expect_report(run_exchange(), ExchangeOutcome::config_error, "", {kConfigError});
        EXPECT_EQ(take_records(), std::vector<std::string>{kConfigError});
        EXPECT_EQ(scratch::settled_descriptors(descriptors), descriptors);
    }
    EXPECT_FALSE(server.wait_for_connections(1, 300)) << "an unusable configuration reached the server";
}

TEST_F(Exchange, RefusedConnection)
{
    Config config;
    configure(config, fake::refusing_port());
    const std::size_t descriptors = scratch::open_descriptors();
    expect_report(run_exchange(), ExchangeOutcome::not_reached, "", {kSetIp, kNoConnect});
    EXPECT_EQ(take_records(), (std::vector<std::string>{kSetIp, kNoConnect}));
    EXPECT_EQ(scratch::settled_descriptors(descriptors), descriptors);
}

// PORT is read as atoi reads it and cut to its low 16 bits.
TEST_F(Exchange, PortIsReadAsAtoiReadsIt)
{
    fake::Server server(answering(plain_ok()));
    const unsigned p = server.port();
    struct Case {
        std::string port;
        bool reaches_server;
    };
    const std::vector<Case> cases = {
        {std::to_string(p), true},
        {std::to_string(p) + "abc", true},
        {std::to_string(p) + " 17", true},
        {" \t+" + std::to_string(p), true},
        {std::to_string(p + 65536), true},
        {std::to_string(p + 3 * 65536) + "x", true},
        {"-" + std::to_string(65536 - p), true},
        {"abc", false},  // no digits: port 0, which nothing accepts
        {"", false},
    };
    std::size_t connections = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("PORT \"" + c.port + "\"");
        Config config;
        config.port = c.port;
        configure(config, server.port());
        if (c.reaches_server) {
            const std::vector<std::string> records =
                received_then({"Result Value : 0", "Update IP =  203.0.113.7; UP Success!"});
            expect_report(run_exchange(), ExchangeOutcome::updated, "203.0.113.7", records);
            EXPECT_EQ(take_records(), records);
            EXPECT_TRUE(server.wait_for_connections(++connections, 10000));
        } else {
            expect_report(run_exchange(), ExchangeOutcome::not_reached, "", {kSetIp, kNoConnect});
            EXPECT_EQ(take_records(), (std::vector<std::string>{kSetIp, kNoConnect}));
        }
    }
}

// Every form inet_addr reads is used as it stands, and the Host header carries it as configured.
TEST_F(Exchange, NumericServerFormsNeedNoLookup)
{
    fake::Server server(answering(plain_ok()));
    const std::vector<std::string> forms = {"127.0.0.1", "127.1", "0x7f.0.0.1", "0177.0.0.01", "2130706433"};
    std::size_t connections = 0;
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        Config config;
        config.server = form;
        configure(config, server.port());
        const std::vector<std::string> records =
            received_then({"Result Value : 0", "Update IP =  203.0.113.7; UP Success!"});
        expect_report(run_exchange(), ExchangeOutcome::updated, "203.0.113.7", records);
        EXPECT_EQ(take_records(), records);
        ASSERT_TRUE(server.wait_for_connections(++connections, 10000));
        EXPECT_EQ(server.requests().back(), expected::request(kScript, form, kUser, kPassword));
    }
}

// The kernel may take the request in pieces; the rest follows until all of it has gone.
TEST_F(Exchange, RequestIsSentWhole)
{
    struct Case {
        const char* name;
        std::size_t chunk;
        int interruptions;
        std::size_t fail_after;
        std::vector<std::string> records;
        ExchangeOutcome outcome;
        std::string address;
    };
    const std::vector<std::string> success =
        received_then({"Result Value : 0", "Update IP =  203.0.113.7; UP Success!"});
    using enum ExchangeOutcome;
    const std::vector<Case> cases = {
        {"seven bytes per send", 7, 0, 0, success, updated, "203.0.113.7"},
        {"one byte per send", 1, 0, 0, success, updated, "203.0.113.7"},
        {"interrupted before anything went", 0, 2, 0, success, updated, "203.0.113.7"},
        {"pieces and an interruption", 50, 1, 0, success, updated, "203.0.113.7"},
        {"fails after 100 bytes", 40, 0, 100, {kSetIp, kConnected, kSendError}, broken_off, ""},
    };
    const std::string whole = expected::request(kScript, "127.0.0.1", kUser, kPassword);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Server server(answering(plain_ok()));
        configure(Config{}, server.port());
        send_control::reset();
        send_control::chunk = c.chunk;
        send_control::interruptions = c.interruptions;
        send_control::fail_after = c.fail_after;

        const ExchangeReport report = run_exchange();
        send_control::reset();
        expect_report(report, c.outcome, c.address, c.records);
        EXPECT_EQ(take_records(), c.records);
        ASSERT_TRUE(server.wait_for_connections(1, 10000));
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0], c.fail_after == 0 ? whole : whole.substr(0, c.fail_after));
    }
}

// The handler is in place during every exchange, does nothing, and lets interrupted calls fail.
TEST_F(Exchange, AlarmSignalIsCaughtAndHarmless)
{
    struct sigaction reset_action {};
    reset_action.sa_handler = SIG_DFL;
    ASSERT_EQ(::sigaction(SIGALRM, &reset_action, nullptr), 0);

    configure(Config{}, fake::refusing_port());
    expect_report(run_exchange(), ExchangeOutcome::not_reached, "", {kSetIp, kNoConnect});

    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGALRM, nullptr, &now), 0);
    EXPECT_NE(now.sa_handler, SIG_DFL);
    EXPECT_NE(now.sa_handler, SIG_IGN);
    EXPECT_EQ(now.sa_flags & SA_RESTART, 0);
    // A stray alarm must not end the process: the test goes on only if it survived.
    EXPECT_EQ(::raise(SIGALRM), 0);
}

// The blackhole only proves the connect limit if a connect to it really hangs here.
TEST(Blackhole, ConnectHangs)
{
    fake::Blackhole hole;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const timeval one_second{1, 0};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &one_second, sizeof one_second), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(hole.port());
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int error = errno;
    ::close(fd);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error, EINPROGRESS) << "the connect ended for another reason: " << std::strerror(error);
}

// Each network step ends within its five seconds, whatever the peer does. Margins are wide:
// the point is that the step ends, not how exactly.
TEST_F(Exchange, StepsEndWithinTheirTimeLimit)
{
    enum class Peer { server, blackhole };
    struct Case {
        const char* name;
        Peer peer;
        fake::Scenario scenario;
        int send_delay_ms;  // with 16-byte sends: slow enough that the request needs ~10 s
        std::vector<std::string> records;
        ExchangeOutcome outcome;
        std::string address;
    };
    // The useful part arrives within about two seconds; the padding would take half a minute.
    const std::string slow_answer = "<Result>0</Result><UserIP>192.0.2.44</UserIP>" + std::string(600, ' ');
    using enum ExchangeOutcome;
    const std::vector<Case> cases = {
        {"silent server", Peer::server, behaving(fake::Behaviour::silent), 0,
         {kSetIp, kConnected, kSent, kReceiveError}, broken_off, ""},
        {"one byte a second", Peer::server, behaving(fake::Behaviour::trickle, plain_ok(), 1000), 0,
         received_then({kNoResult}), rejected, ""},
        {"what trickled in is the answer", Peer::server, behaving(fake::Behaviour::trickle, slow_answer, 50), 0,
         received_then({"Result Value : 0", "Update IP =  192.0.2.44; UP Success!"}), updated, "192.0.2.44"},
        {"connect never answered", Peer::blackhole, {}, 0, {kSetIp, kNoConnect}, not_reached, ""},
        // The server goes on reading long after the limit.
        {"pieces too slow to finish", Peer::server, behaving(fake::Behaviour::silent), 500,
         {kSetIp, kConnected, kSendError}, broken_off, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t descriptors = scratch::open_descriptors();
        std::unique_ptr<fake::Server> server;
        std::unique_ptr<fake::Blackhole> hole;
        if (c.peer == Peer::server)
            server = std::make_unique<fake::Server>(c.scenario);
        else
            hole = std::make_unique<fake::Blackhole>();
        configure(Config{}, server ? server->port() : hole->port());
        send_control::reset();
        if (c.send_delay_ms > 0) {
            send_control::chunk = 16;
            send_control::delay_ms = c.send_delay_ms;
        }

        const auto start = std::chrono::steady_clock::now();
        const ExchangeReport report = run_exchange();
        const double took = seconds_since(start);
        send_control::reset();

        expect_report(report, c.outcome, c.address, c.records);
        EXPECT_EQ(take_records(), c.records);
        EXPECT_GE(took, 4.0);
        EXPECT_LT(took, 15.0);
        // The peer goes first, taking its own descriptors with it.
        server.reset();
        hole.reset();
        EXPECT_EQ(scratch::settled_descriptors(descriptors), descriptors);
    }
}

}  // namespace
