// The real ddnsd under a supervisor: each record on the stream and at the priority a
// supervisor's log files it under (journald's "<N>" where $JOURNAL_STREAM names the stream,
// procd and podman by the stream), and readiness, status and the watchdog on $NOTIFY_SOCKET.
#include <gtest/gtest.h>

#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"

namespace {

using std::chrono::steady_clock;

const std::regex kTimeStamp{R"((<6>)?Run DDNS Update:  [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})"};

std::string conf_for(std::uint16_t port)
{
    return "DDNS_ZUNA_USER carol\nDDNS_ZUNA_PWD secret\nDATA_TYPE Plain\nDDNS_SERVER 127.0.0.1\nPORT " +
           std::to_string(port) + "\nSCRIPT_NAME /ddns/update.php\n";
}

// The lines of text, the time stamp's as "STAMP" (with its prefix), without the fence's
// warnings of a kernel or emulator that refuses it.
std::vector<std::string> shown(const std::string& text)
{
    std::vector<std::string> lines;
    for (const std::string& line : sandbox::lines_of(text)) {
        if (line.find("warning: no Landlock: ") != std::string::npos ||
            line.find("warning: no system-call filter: ") != std::string::npos ||
            line.find("warning: no user _ddnsd: ") != std::string::npos)
            continue;
        if (std::regex_match(line, kTimeStamp))
            lines.push_back(line.starts_with("<6>") ? "<6>STAMP" : "STAMP");
        else
            lines.push_back(line);
    }
    return lines;
}

// The daemon's command with its standard streams as a case sets them up: "" leaves them
// apart and JOURNAL_STREAM unset; "err" sends both into standard output's file and names
// it, as systemd does; "other" names a stream the daemon does not write to.
std::vector<std::string> command(const std::string& journal, const std::vector<std::string>& options)
{
    std::string script;
    if (journal == "err")
        script = "exec 2>&1; JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1); export JOURNAL_STREAM; ";
    else if (journal == "other")
        script = "JOURNAL_STREAM=$(stat -L -c %d:%i /etc/hosts); export JOURNAL_STREAM; ";
    else
        script = "unset JOURNAL_STREAM; ";
    script += "exec \"$@\"";
    std::vector<std::string> argv{"/bin/sh", "-c", script, "sh", sandbox::ddnsd_path()};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

TEST(SupervisorE2E, EachRecordOnItsStreamAtItsPriority)
{
    const std::string P = "Run DDNS Update:  ";
    const std::vector<std::string> steps = {"Set Server IP OK!", "Connect DDNS Server OK.", "Send Data OK.",
                                            "Receive Data OK.", "Result Value : 0",
                                            "Update IP =  203.0.113.10; UP Success!"};
    const std::string no_connect = "Do'nt connect DDNS Server ,Please check Network Set!";
    struct Case {
        const char* what;
        std::string journal;
        bool refuse;
        std::vector<std::string> out;
        std::vector<std::string> err;
    };
    std::vector<std::string> plain_steps{"STAMP"};
    std::vector<std::string> journal_steps{"<6>STAMP"};
    for (const std::string& s : steps) {
        plain_steps.push_back(P + s);
        journal_steps.push_back("<6>" + P + s);
    }
    const std::vector<Case> cases = {
        {"success, no journal", "", false, plain_steps, {}},
        {"failure, no journal", "", true, {"STAMP", P + "Set Server IP OK!"}, {P + no_connect}},
        {"success, another stream named", "other", false, plain_steps, {}},
        {"failure, another stream named", "other", true, {"STAMP", P + "Set Server IP OK!"}, {P + no_connect}},
        {"success, under the journal", "err", false, journal_steps, {}},
        {"failure, under the journal", "err", true,
         {"<6>STAMP", "<6>" + P + "Set Server IP OK!", "<4>" + P + no_connect}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Server server(fake::answering(fake::plain_answer(fake::result_body("0", "203.0.113.10"))));
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", conf_for(c.refuse ? fake::refusing_port() : server.port()));
        const sandbox::Outcome outcome = box.run(command(c.journal, {"--once"}), 30000);
        EXPECT_EQ(outcome.status, c.refuse ? 3 : 0);
        EXPECT_EQ(shown(outcome.out), c.out) << outcome.out;
        EXPECT_EQ(shown(outcome.err), c.err) << outcome.err;
    }
}

TEST(SupervisorE2E, StartUpWarningsAndErrorsCarryTheirPriorityUnderTheJournal)
{
    struct Case {
        const char* what;
        std::string journal;
        std::string conf;
        mode_t mode;
        std::vector<std::string> out;
    };
    const std::string bad = "DDNS_ZUNA_USER carol\n";
    const std::string fine = conf_for(fake::refusing_port());
    const std::string mode_warning =
        "ddnsd: warning: /etc/ddns.conf has mode 0644: users other than its owner can read or change it, and it "
        "holds the account password; fix it with: chmod 600 /etc/ddns.conf";
    const std::vector<Case> cases = {
        {"an error", "err", bad, 0600, {"<3>ddnsd: /etc/ddns.conf: DDNS_ZUNA_PWD is not set"}},
        {"a warning", "err", fine, 0644, {"<4>" + mode_warning, "<6>ddnsd: /etc/ddns.conf: configuration OK"}},
        {"a warning, no journal", "", fine, 0644, {"ddnsd: /etc/ddns.conf: configuration OK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", c.conf, c.mode);
        const sandbox::Outcome outcome = box.run(command(c.journal, {"--check-config"}));
        EXPECT_EQ(outcome.status, c.conf == bad ? 1 : 0);
        std::vector<std::string> out = shown(outcome.out);
        // What else checking the settings has to say is not this test's business.
        std::erase_if(out, [](const std::string& line) {
            return line.find("DDNS_ZUNA_PWD is not set") == std::string::npos &&
                   line.find("mode 0644") == std::string::npos && line.find("configuration OK") == std::string::npos;
        });
        EXPECT_EQ(out, c.out) << outcome.out;
        if (c.journal.empty()) {
            EXPECT_EQ(shown(outcome.err), std::vector<std::string>{mode_warning}) << outcome.err;
        }
    }
}

// An abstract datagram socket that stands for the service manager's.
class NotifySocket {
public:
    NotifySocket()
    {
        name_ = "ddnsd-test-notify-" + std::to_string(::getpid());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name_.data(), name_.size());
        fd_ = UniqueFd{::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
        if (!fd_ || ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0)
            fd_.reset();
    }
    [[nodiscard]] bool ok() const { return static_cast<bool>(fd_); }
    [[nodiscard]] std::string variable() const { return "NOTIFY_SOCKET=@" + name_; }

    // The messages received until pred holds of them, or timeout_ms pass.
    bool receive_until(std::vector<std::string>& got, const std::function<bool(const std::vector<std::string>&)>& pred,
                       int timeout_ms)
    {
        const auto until = steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!pred(got)) {
            if (steady_clock::now() >= until)
                return false;
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            std::array<char, 4096> buf{};
            const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
            if (n > 0)
                got.emplace_back(buf.data(), static_cast<std::size_t>(n));
        }
        return true;
    }

private:
    std::string name_;
    UniqueFd fd_;
};

std::size_t count_in(const std::vector<std::string>& got, const std::string& message)
{
    return static_cast<std::size_t>(std::count(got.begin(), got.end(), message));
}

TEST(SupervisorE2E, ReadyStatusAndWatchdogOnTheNotifySocket)
{
    fake::Server server(fake::answering(fake::plain_answer(fake::result_body("0", "203.0.113.10"))));
    NotifySocket notify;
    ASSERT_TRUE(notify.ok());
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for(server.port()));
    // A watchdog of 2 s: the daemon owes WATCHDOG=1 every second, in its 40-second pause too.
    (void)box.run({"env", notify.variable(), "WATCHDOG_USEC=2000000", sandbox::ddnsd_path(), "--foreground"}, 500);
    std::vector<std::string> got;
    const std::string status = "STATUS=last cycle: updated, address 203.0.113.10";
    ASSERT_TRUE(notify.receive_until(got, [&](const auto& g) { return count_in(g, status) == 1; }, 20000))
        << ::testing::PrintToString(got) << box.err();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "READY=1");
    EXPECT_EQ(count_in(got, "READY=1"), 1u);
    // Five more within eight seconds of the pause: one a second, with room for a loaded machine.
    const std::size_t before = count_in(got, "WATCHDOG=1");
    EXPECT_TRUE(notify.receive_until(got, [&](const auto& g) { return count_in(g, "WATCHDOG=1") >= before + 5; }, 8000))
        << ::testing::PrintToString(got);
    for (const std::string& message : got)
        EXPECT_TRUE(message == "READY=1" || message == "WATCHDOG=1" || message == status) << message;
    EXPECT_TRUE(box.daemon_pid().has_value());
}

TEST(SupervisorE2E, AWatchdogMeantForAnotherProcessIsNotServed)
{
    fake::Server server(fake::answering(fake::plain_answer(fake::result_body("0", "203.0.113.10"))));
    NotifySocket notify;
    ASSERT_TRUE(notify.ok());
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for(server.port()));
    (void)box.run({"env", notify.variable(), "WATCHDOG_USEC=2000000", "WATCHDOG_PID=1", sandbox::ddnsd_path(),
                   "--foreground"},
                  500);
    std::vector<std::string> got;
    const std::string status = "STATUS=last cycle: updated, address 203.0.113.10";
    ASSERT_TRUE(notify.receive_until(got, [&](const auto& g) { return count_in(g, status) == 1; }, 20000))
        << ::testing::PrintToString(got);
    EXPECT_FALSE(notify.receive_until(got, [&](const auto& g) { return count_in(g, "WATCHDOG=1") > 0; }, 3000))
        << "WATCHDOG=1, though WATCHDOG_PID names another process";
}

TEST(SupervisorE2E, ANotifySocketThatCannotBeReachedGivesAWarningNotAFailedStart)
{
    fake::Server server(fake::answering(fake::plain_answer(fake::result_body("0", "203.0.113.10"))));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for(server.port()));
    (void)box.run({"env", "NOTIFY_SOCKET=/run/nobody-listens", sandbox::ddnsd_path(), "--foreground"}, 500);
    ASSERT_TRUE(sandbox::eventually([&] { return box.log().find("UP Success!") != std::string::npos; }, 20000))
        << box.err();
    EXPECT_EQ(shown(box.err()), std::vector<std::string>{"ddnsd: warning: cannot reach the service manager's socket "
                                                         "/run/nobody-listens: No such file or directory; it hears "
                                                         "nothing from the daemon"});
    EXPECT_TRUE(box.daemon_pid().has_value());
}

}  // namespace

namespace {

const std::string kPasswd = "root:x:0:0:root:/root:/bin/sh\nddnsd-user:x:4242:4243::/nonexistent:/usr/sbin/nologin\n";
const std::string kGroups = "root:x:0:\nddnsd-user:x:4243:\n";

// systemd's copy of the configuration: a directory of the sandbox's /var/log, the file in it
// readable by its owner alone.
void put_credential(sandbox::Sandbox& box, const std::string& content)
{
    const std::string dir = box.log_dir() + "/credentials";
    ASSERT_EQ(::mkdir(dir.c_str(), 0500), 0);
    std::ofstream(dir + "/ddns.conf", std::ios::binary) << content;
    ASSERT_EQ(::chmod((dir + "/ddns.conf").c_str(), 0400), 0);
}

TEST(SupervisorE2E, TheConfigurationReadFromACredentialIsStillCalledByItsPath)
{
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::string name;
        int status;
        std::string out;
        std::string err;
    };
    const std::string dir = "CREDENTIALS_DIRECTORY=/var/log/credentials";
    const std::vector<Case> cases = {
        {"the credential", {dir}, "ddns.conf", 0, "ddnsd: /etc/ddns.conf: configuration OK\n", ""},
        {"no directory", {}, "ddns.conf", 1, "",
         "ddnsd: credential ddns.conf: none were passed ($CREDENTIALS_DIRECTORY is not set: LoadCredential= in "
         "the unit sets it)\n"},
        {"a path for a name", {dir}, "../credentials/ddns.conf", 1, "",
         "ddnsd: credential ../credentials/ddns.conf: not a credential's name\n"},
        {"a name with no credential", {dir}, "other.conf", 1, "",
         "ddnsd: cannot open /var/log/credentials/other.conf: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::Sandbox box;
        // No /etc/ddns.conf: what is read is the credential alone.
        put_credential(box, conf_for(fake::refusing_port()));
        std::vector<std::string> argv{"env", "-u", "CREDENTIALS_DIRECTORY"};
        argv.insert(argv.end(), c.env.begin(), c.env.end());
        for (const std::string& word : {sandbox::ddnsd_path(), std::string("--check-config"), "--credential=" + c.name})
            argv.push_back(word);
        const sandbox::Outcome outcome = box.run(argv);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
    }
}

// A daemon started by hand for /etc/ddns.conf beside one that reads it from a credential
// (the unit's) is refused: the lock is named after /etc/ddns.conf in both.
TEST(SupervisorE2E, ADaemonByHandBesideTheCredentialsOneIsRefused)
{
    fake::Server server(fake::answering(fake::plain_answer(fake::result_body("0", "203.0.113.10"))));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for(server.port()));
    put_credential(box, conf_for(server.port()));
    const std::string script =
        "CREDENTIALS_DIRECTORY=/var/log/credentials \"$0\" --foreground -C ddns.conf >/dev/null 2>&1 &\n"
        "i=0; until grep -q 'UP Success' /var/log/ddns.log 2>/dev/null || [ $i -ge 200 ]; do sleep 0.1; i=$((i+1)); done\n"
        "\"$0\" --foreground; echo \"status $?\"";
    const sandbox::Outcome outcome = box.run({"/bin/sh", "-c", script, sandbox::ddnsd_path()}, 30000);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "status 1\n");
    EXPECT_TRUE(outcome.err.starts_with("ddnsd: a daemon already runs for /etc/ddns.conf")) << outcome.err;
    EXPECT_EQ(sandbox::count_of(box.log(), "UP Success!"), 1u) << box.log();
}

// Root reads the file before it becomes -u's user: the check passes, but says when that user
// could not read the file itself.
TEST(SupervisorE2E, CheckConfigSaysWhenTheUserCouldNotReadTheFile)
{
    const std::string warning =
        "ddnsd: warning: user ddnsd-user cannot read /etc/ddns.conf: Permission denied; root reads it before it "
        "becomes ddnsd-user, but a daemon started as ddnsd-user could not\n";
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool user_owns;
        bool warns;
    };
    const std::vector<Case> cases = {
        {"root's file, -u", {"-u", "ddnsd-user"}, false, true},
        {"the user's file, -u", {"-u", "ddnsd-user"}, true, false},
        {"root's file, -u root", {"-u", "root"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sandbox::Sandbox box;
        box.put_etc("passwd", kPasswd, 0644);
        box.put_etc("group", kGroups, 0644);
        box.put_etc("ddns.conf", conf_for(fake::refusing_port()));
        if (c.user_owns) {
            ASSERT_EQ(::chown((box.etc_dir() + "/ddns.conf").c_str(), 4242, 4243), 0);
        }
        std::vector<std::string> argv{sandbox::ddnsd_path(), "--check-config"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const sandbox::Outcome outcome = box.run(argv);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, "ddnsd: /etc/ddns.conf: configuration OK\n");
        EXPECT_EQ(outcome.err, c.warns ? warning : "");
    }
}

}  // namespace
