// The real daemon under valgrind's memcheck, forks followed: the started process, the one that
// calls setsid and the daemon itself each end with no memory error and no lost block.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <sys/utsname.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"
#include "tests/support/scratch.h"

namespace {

constexpr std::string_view kKey = "5f4dcc3b5aa765d61d8327deb882cf99";
constexpr int kValgrindErrorStatus = 99;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The name the kernel shows for a process that memcheck runs: its tool binary, cut to 15.
std::string memcheck_comm()
{
    utsname u{};
    (void)::uname(&u);
    const std::string machine = u.machine;
    const std::string arch = machine == "x86_64" ? "amd64" : machine == "aarch64" ? "arm64" : machine;
    return ("memcheck-" + arch + "-linux").substr(0, 15);
}

// memcheck's log of every process it followed, by file name (vg.<pid>).
std::vector<std::pair<std::string, std::string>> memcheck_logs(const std::string& dir)
{
    std::vector<std::pair<std::string, std::string>> logs;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("vg."))
            logs.emplace_back(name, scratch::read_file(entry.path()));
    }
    return logs;
}

// Waits (bounded) until `count` logs are complete, that is, carry their error summary.
bool wait_for_summaries(const std::string& dir, std::size_t count, int timeout_ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::size_t complete = 0;
        for (const auto& [name, text] : memcheck_logs(dir))
            complete += contains(text, "ERROR SUMMARY:") ? 1 : 0;
        if (complete >= count)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::string all_logs(const std::string& dir)
{
    std::string all;
    for (const auto& [name, text] : memcheck_logs(dir))
        all += "--- " + name + "\n" + text;
    return all;
}

// No error, and no block definitely or indirectly lost (or no block left at all).
void expect_clean(const std::string& name, const std::string& text)
{
    EXPECT_TRUE(contains(text, "ERROR SUMMARY: 0 errors from 0 contexts")) << name << ":\n" << text;
    if (contains(text, "All heap blocks were freed -- no leaks are possible"))
        return;
    EXPECT_TRUE(contains(text, "definitely lost: 0 bytes in 0 blocks")) << name << ":\n" << text;
    EXPECT_TRUE(contains(text, "indirectly lost: 0 bytes in 0 blocks")) << name << ":\n" << text;
}

struct Case {
    const char* name;
    std::string conf;            // port written as @PORT@
    fake::Scenario scenario;
    std::string last_record;     // the exchange's outcome, after the prefix
    std::size_t lookups = 0;     // processes started to look the name up
};

std::string with_port(std::string conf, std::uint16_t port)
{
    const std::size_t at = conf.find("@PORT@");
    return conf.replace(at, 6, std::to_string(port));
}

TEST(MemcheckE2E, CyclesEndWithoutErrorsOrLostBlocks)
{
    if (::access("/usr/bin/valgrind", X_OK) != 0)
        GTEST_SKIP() << "valgrind is missing (tools/setup-ci installs it)";
    const std::string body = fake::result_body("0", "10.1.2.3");
    const std::string account = "DDNS_ZUNA_USER alice\nDDNS_ZUNA_PWD s3cret\nSCRIPT_NAME /ddns/update\nPORT @PORT@\n";
    const Case cases[] = {
        {"plain success, dotted address", account + "DATA_TYPE Plain\nDDNS_SERVER 127.0.0.1\n",
         fake::behaving(fake::Behaviour::answer, fake::plain_answer(body)), "Update IP =  10.1.2.3; UP Success!"},
        // A host name is looked up in a process of its own, which memcheck follows as well.
        {"scrambled success, host name",
         account + "DATA_TYPE Encrypt\nDATA_KEY " + std::string(kKey) + "\nDDNS_SERVER localhost\n",
         fake::behaving(fake::Behaviour::answer, fake::scrambled_answer(body, kKey)), "Update IP =  10.1.2.3; UP Success!", 1},
        {"failure: a name that does not resolve", account + "DATA_TYPE Plain\nDDNS_SERVER nowhere.invalid\n",
         fake::behaving(fake::Behaviour::answer, fake::plain_answer(body)),
         "Can't resolve host.!! Please check /etc/resolv.conf !", 1},
        {"failure: an answer without a result", account + "DATA_TYPE Plain\nDDNS_SERVER 127.0.0.1\n",
         fake::behaving(fake::Behaviour::answer, fake::plain_answer("<UserIP>10.1.2.3</UserIP>")), "Get Result Error!"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Server server(c.scenario);
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", with_port(c.conf, server.port()));

        const sandbox::Outcome outcome = box.run(
            // No gdb server: its pipes would be removed at the end, a call the daemon's
            // system-call filter refuses.
            {"valgrind", "--tool=memcheck", "--vgdb=no", "--trace-children=yes", "--child-silent-after-fork=no",
             "--error-exitcode=" + std::to_string(kValgrindErrorStatus), "--leak-check=full",
             "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite,indirect",
             // Kept root: memcheck writes each followed process's log into root's /var/log.
             "--log-file=/var/log/vg.%p", sandbox::ddnsd_path(), "-u", "root"},
            60000);
        ASSERT_EQ(outcome.status, 0) << outcome.err;

        // A whole cycle: the time stamp, the exchange's records, its outcome last.
        const std::string outcome_line = "Run DDNS Update:  " + c.last_record;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<std::string> lines;
        while (std::chrono::steady_clock::now() < until) {
            lines = sandbox::lines_of(box.log());
            if (!lines.empty() && lines.back() == outcome_line)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), outcome_line) << box.log();

        const std::optional<pid_t> daemon = box.daemon_pid(memcheck_comm());
        ASSERT_TRUE(daemon.has_value());

        // The daemon never exits by itself; SIGTERM ends it cleanly, through its own exit.
        ASSERT_EQ(::kill(*daemon, SIGTERM), 0);
        ASSERT_TRUE(wait_for_summaries(box.log_dir(), 3 + c.lookups, 60000)) << all_logs(box.log_dir());
        const auto logs = memcheck_logs(box.log_dir());
        EXPECT_EQ(logs.size(), 3u + c.lookups) << "the started process, the setsid one, the daemon, its lookups";
        std::size_t ended_by_signal = 0;
        for (const auto& [name, text] : logs) {
            expect_clean(name, text);
            ended_by_signal += contains(text, "Process terminating with default action of signal") ? 1 : 0;
        }
        EXPECT_EQ(ended_by_signal, 0u) << "SIGTERM killed the daemon instead of stopping it";
        box.stop();
    }
}

}  // namespace
