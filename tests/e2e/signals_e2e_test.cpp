// The real ddnsd in the foreground and as a container's first process: records on the
// standard streams, a clean end on SIGTERM and SIGINT, a cycle at once on SIGUSR1 and on SIGCONT after
// a stop that outlasted the pause.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

const std::string P = "Run DDNS Update:  ";
const std::string kSuccess = P + "Update IP =  203.0.113.10; UP Success!";
const std::regex kTimeStamp{R"(Run DDNS Update:  [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4})"};
// Generous against the 40-second pause: a cycle that comes sooner came from the signal.
constexpr int kPromptMs = 10000;

std::string conf_for(const std::string& server, std::uint16_t port)
{
    return "DDNS_ZUNA_USER carol\nDDNS_ZUNA_PWD secret\nDATA_TYPE Plain\nDDNS_SERVER " + server + "\nPORT " +
           std::to_string(port) + "\nSCRIPT_NAME /ddns/update.php\n";
}

std::string ok_answer() { return fake::plain_answer(fake::result_body("0", "203.0.113.10")); }

std::size_t count_of(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Waits (bounded) until the log holds n success records.
bool wait_for_successes(const sandbox::Sandbox& box, std::size_t n, int timeout_ms)
{
    const auto until = steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (steady_clock::now() < until) {
        if (count_of(sandbox::lines_of(box.log()), kSuccess) >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Processes in the sandbox other than its pid 1, by name.
std::vector<std::string> processes_in(const sandbox::Sandbox& box)
{
    std::vector<std::string> names;
    const std::string proc = box.inside("/proc");
    std::error_code error;
    for (auto it = fs::directory_iterator(proc, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name == "1" || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(it->path() / "comm");
        std::string comm;
        if (std::getline(in, comm))
            names.push_back(comm);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SignalsE2E, ForegroundWritesEveryRecordToTheStandardStreamsAndStopsOnSigterm)
{
    fake::Server server(fake::answering(ok_answer()));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for("127.0.0.1", server.port()));
    const sandbox::Outcome started = box.run({sandbox::ddnsd_path(), "--foreground"}, 1000);
    EXPECT_EQ(started.status, -1) << "the foreground daemon returned: " << started.err;
    ASSERT_TRUE(wait_for_successes(box, 1, 20000)) << box.log();

    // Not detached: a child of the sandbox's init, in the starter's session.
    const std::optional<pid_t> pid = box.daemon_pid();
    ASSERT_TRUE(pid.has_value());
    EXPECT_EQ(::getsid(*pid), ::getsid(0));

    // A successful cycle is all steps: standard output has them, standard error nothing.
    const std::vector<std::string> out = sandbox::lines_of(box.out());
    ASSERT_EQ(out.size(), 7u) << box.out();
    EXPECT_TRUE(std::regex_match(out[0], kTimeStamp)) << out[0];
    EXPECT_EQ(out[6], kSuccess);
    EXPECT_EQ(out, sandbox::lines_of(box.log()));
    EXPECT_EQ(box.err(), "");

    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    EXPECT_EQ(box.wait_status(kPromptMs), 0);
    EXPECT_EQ(box.log().back(), '\n');
}

// Everything that can be read from fd now, without waiting.
std::string read_available(int fd)
{
    std::string text;
    std::array<char, 4096> buf{};
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;)
        text.append(buf.data(), static_cast<std::size_t>(n));
    return text;
}

// Reads fd (bounded) until what was read ends with line.
bool read_until_line(int fd, const std::string& line, std::string& text, int timeout_ms)
{
    const auto until = steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const std::string wanted = line + "\n";
    while (text.size() < wanted.size() || text.compare(text.size() - wanted.size(), wanted.size(), wanted) != 0) {
        if (steady_clock::now() >= until)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0)
            text += read_available(fd);
    }
    return true;
}

// Standard output and error are a pipe nobody reads, made as small as a pipe can be, so it is full
// after a few records (a default pipe of 64 KiB holds some 210 cycles). The cycles still
// come, SIGUSR1 after SIGUSR1, and the log file gets every record; once a reader drains the
// pipe, the next line on it says how many records standard output missed; full again,
// SIGTERM still ends the daemon at once.
TEST(SignalsE2E, AFullOutputStallsNeitherTheCyclesNorTheStop)
{
    constexpr std::size_t kCycles = 30;  // some 9 KiB of records: twice what the pipe holds
    fake::Server server(fake::answering(ok_answer()));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for("127.0.0.1", server.port()));
    const std::string fifo = box.log_dir() + "/stderr.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Open for reading and writing, the FIFO has a reader from the start that reads nothing
    // until told to.
    const UniqueFd pipe{::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)};
    ASSERT_TRUE(pipe);
    ASSERT_EQ(::fcntl(pipe.get(), F_SETPIPE_SZ, 4096), 4096);
    // Both streams into the pipe, as a supervisor that reads them together has them.
    (void)box.run({"/bin/sh", "-c", "exec \"$0\" --foreground >/var/log/stderr.fifo 2>&1", sandbox::ddnsd_path()},
                  500);
    ASSERT_TRUE(wait_for_successes(box, 1, 20000)) << box.log();
    const std::optional<pid_t> pid = box.daemon_pid();
    ASSERT_TRUE(pid.has_value());

    // One cycle per signal, each at once, though nothing reads standard error.
    for (std::size_t cycle = 2; cycle <= kCycles; ++cycle) {
        ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
        ASSERT_TRUE(wait_for_successes(box, cycle, kPromptMs)) << "cycle " << cycle << " did not come";
    }
    const std::vector<std::string> logged = sandbox::lines_of(box.log());
    ASSERT_EQ(logged.size(), 7 * kCycles) << box.log();

    // What the pipe took before it was full: whole records, the first ones of the log.
    const std::string raw = read_available(pipe.get());
    const std::string shown = sandbox::without_filter_warning(raw);
    // Where the filter is refused (qemu-user), its warning may hold the pipe's one page.
    ASSERT_TRUE(!shown.empty() || shown != raw);
    if (!shown.empty()) {
        EXPECT_EQ(shown.back(), '\n');
    }
    const std::vector<std::string> shown_lines = sandbox::lines_of(shown);
    ASSERT_LT(shown_lines.size(), logged.size());
    EXPECT_TRUE(std::equal(shown_lines.begin(), shown_lines.end(), logged.begin())) << shown;

    // Drained, the pipe takes the next cycle, which the count of the records it missed leads.
    ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
    std::string next;
    ASSERT_TRUE(read_until_line(pipe.get(), kSuccess, next, kPromptMs)) << next;
    const std::size_t dropped = logged.size() - shown_lines.size();
    std::vector<std::string> expected = {"ddnsd: warning: standard output was full: " + std::to_string(dropped) +
                                         " records were dropped"};
    const std::vector<std::string> all = sandbox::lines_of(box.log());
    ASSERT_EQ(all.size(), 7 * (kCycles + 1));
    expected.insert(expected.end(), all.end() - 7, all.end());
    EXPECT_EQ(sandbox::lines_of(sandbox::without_filter_warning(next)), expected);

    // Full again: two more cycles, then SIGTERM ends the daemon within a bound far longer
    // than it takes.
    for (std::size_t cycle = kCycles + 2; cycle <= kCycles + 3; ++cycle) {
        ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
        ASSERT_TRUE(wait_for_successes(box, cycle, kPromptMs)) << "cycle " << cycle << " did not come";
    }
    const auto stop = steady_clock::now();
    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    EXPECT_EQ(box.wait_status(5000), 0);
    EXPECT_LT(steady_clock::now() - stop, std::chrono::seconds(5));
    EXPECT_EQ(sandbox::lines_of(box.log()).size(), 7 * (kCycles + 3));
    EXPECT_EQ(box.log().back(), '\n');
}

// The process state letter of pid ('T' stopped, 'Z' ended), or 0 once it is gone.
char state_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// The process named comm in session (host pids), if there is one.
std::optional<pid_t> process_in_session(pid_t session, const std::string& comm)
{
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc", error); !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        std::ifstream in(it->path() / "comm");
        std::string line;
        if (std::getline(in, line) && line == comm && ::getsid(pid) == session)
            return pid;
    }
    return std::nullopt;
}

// Waits (bounded) until a file of the sandbox's /var/log holds a line; its text.
std::string wait_for_file_line(const sandbox::Sandbox& box, const std::string& name, int timeout_ms)
{
    const auto until = steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::ifstream in(box.log_dir() + "/" + name);
        std::string line;
        if (std::getline(in, line) && !in.eof())
            return line;
        if (steady_clock::now() >= until)
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// "ddnsd -n &" from a shell with job control, on a terminal set to "stty tostop": the
// daemon is a background job whose standard error is its controlling terminal, which may
// not take its records. It must never stop itself there: its cycles come one per SIGUSR1,
// the log file gets every record, the terminal none; once tostop is cleared the next
// record gets through, led by the count of those dropped; SIGTERM ends it with status 0.
TEST(SignalsE2E, ABackgroundJobOnATerminalWithTostopNeverStops)
{
    // Under qemu-user the job's daemon is not found in the terminal's session by its name;
    // the native and static suites run this test.
    if (DDNSD_EMULATED)
        GTEST_SKIP() << "not under qemu-user";
    fake::Server server(fake::answering(ok_answer()));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for("127.0.0.1", server.port()));

    const UniqueFd terminal{::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
    ASSERT_TRUE(terminal);
    ASSERT_EQ(::grantpt(terminal.get()), 0);
    ASSERT_EQ(::unlockpt(terminal.get()), 0);
    std::array<char, 64> name{};
    ASSERT_EQ(::ptsname_r(terminal.get(), name.data(), name.size()), 0);
    ASSERT_EQ(::fcntl(terminal.get(), F_SETFL, O_NONBLOCK), 0);
    // Set through the master, for the terminal: tostop, and lines as written (no \r added).
    termios mode{};
    ASSERT_EQ(::tcgetattr(terminal.get(), &mode), 0);
    mode.c_lflag |= TOSTOP;
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ASSERT_EQ(::tcsetattr(terminal.get(), TCSANOW, &mode), 0);

    // A session whose controlling terminal it is (setsid -c takes standard input's), a shell
    // with job control in it, and the daemon as its background job. The shell stays, so the
    // job is never orphaned, and writes the job's status when wait returns: at its end, or
    // at a stop.
    const std::string job = "set -m; \"$0\" --foreground >\"$1\" 2>&1 </dev/null & wait $!; "
                            "echo $? >/var/log/job-status; exec sleep 600";
    (void)box.run({"/bin/sh", "-c", "exec setsid -c /bin/sh -c \"$2\" \"$0\" \"$1\" <\"$1\"", sandbox::ddnsd_path(),
                   name.data(), job},
                  500);
    ASSERT_TRUE(wait_for_successes(box, 1, 20000)) << box.log() << box.err();
    // The set-up holds: the daemon is in the terminal's session, not its foreground group.
    pid_t session = 0;
    ASSERT_EQ(::ioctl(terminal.get(), TIOCGSID, &session), 0);
    const std::optional<pid_t> pid = process_in_session(session, "ddnsd");
    ASSERT_TRUE(pid.has_value());
    const pid_t foreground = ::tcgetpgrp(terminal.get());
    ASSERT_GT(foreground, 0);
    EXPECT_NE(::getpgid(*pid), foreground);

    for (std::size_t cycle = 2; cycle <= 3; ++cycle) {
        ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
        ASSERT_TRUE(wait_for_successes(box, cycle, kPromptMs))
            << "cycle " << cycle << " did not come; state " << state_of(*pid);
    }
    EXPECT_NE(state_of(*pid), 'T');
    EXPECT_EQ(sandbox::lines_of(box.log()).size(), 21u) << box.log();
    EXPECT_EQ(read_available(terminal.get()).find(P), std::string::npos);

    // tostop cleared: the next cycle reaches the terminal, after the count of the dropped.
    mode.c_lflag &= ~static_cast<tcflag_t>(TOSTOP);
    ASSERT_EQ(::tcsetattr(terminal.get(), TCSANOW, &mode), 0);
    ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
    std::string shown;
    ASSERT_TRUE(read_until_line(terminal.get(), kSuccess, shown, kPromptMs)) << shown;
    const std::vector<std::string> all = sandbox::lines_of(box.log());
    ASSERT_EQ(all.size(), 28u) << box.log();
    std::vector<std::string> expected = {"ddnsd: warning: standard output was full: 21 records were dropped"};
    expected.insert(expected.end(), all.end() - 7, all.end());
    EXPECT_EQ(sandbox::lines_of(sandbox::without_filter_warning(shown)), expected);

    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    EXPECT_EQ(wait_for_file_line(box, "job-status", kPromptMs), "0");
}

// As pid 1 of a pid namespace, the kernel delivers only the signals it has a handler for.
TEST(SignalsE2E, FirstProcessOfAContainerStopsOnSigtermAndSigint)
{
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal_number));
        fake::Server server(fake::answering(ok_answer()));
        sandbox::Sandbox box(sandbox::Options{.command_is_init = true});
        box.put_etc("ddns.conf", conf_for("127.0.0.1", server.port()));
        (void)box.run({sandbox::ddnsd_path(), "--foreground"}, 500);
        ASSERT_TRUE(wait_for_successes(box, 1, 20000)) << box.log() << box.err();
        const std::optional<pid_t> init = box.init_pid();
        ASSERT_TRUE(init.has_value());
        ASSERT_EQ(::kill(*init, signal_number), 0);
        EXPECT_EQ(box.wait_status(kPromptMs), 0);
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

// A stop in the middle of a lookup that would take 15 seconds: the lookup process goes with
// the daemon, and no failure record is written for a lookup that was cut short on purpose.
TEST(SignalsE2E, SigtermDuringAHangingLookupLeavesNothingBehind)
{
    sandbox::Sandbox box(sandbox::Options{.private_network = true});
    box.put_etc("resolv.conf", "nameserver 127.0.0.1\noptions timeout:30\n", 0644);
    box.put_etc("ddns.conf", conf_for("update.test", 80));
    (void)box.run({"/bin/sh", "-c", "\"$0\" --mode silent && exec \"$1\" -n", DDNSD_FAKE_DNS, sandbox::ddnsd_path()},
                  1000);
    // The lookup is under way once the daemon has a child of its own name.
    const auto until = steady_clock::now() + std::chrono::seconds(10);
    while (count_of(processes_in(box), "ddnsd") < 2 && steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(count_of(processes_in(box), "ddnsd"), 2u) << "no lookup under way";
    const std::optional<pid_t> pid = box.daemon_pid();
    ASSERT_TRUE(pid.has_value());

    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    EXPECT_EQ(box.wait_status(kPromptMs), 0);
    // No lookup process left; the name server is still there.
    const std::vector<std::string> left = processes_in(box);
    EXPECT_EQ(count_of(left, "ddnsd"), 0u);
    EXPECT_EQ(count_of(left, "ddnsd-fake-dns"), 1u);
    const std::vector<std::string> lines = sandbox::lines_of(box.log());
    ASSERT_EQ(lines.size(), 1u) << box.log();
    EXPECT_TRUE(std::regex_match(lines[0], kTimeStamp)) << lines[0];
}

TEST(SignalsE2E, Sigusr1StartsTheNextCycleNowAndABurstStartsAtMostOneMore)
{
    // Each answer takes two seconds or more to arrive, one byte every 10 ms: time enough for a
    // whole burst of signals to land within one exchange, however busy the machine is.
    fake::Server server(fake::behaving(fake::Behaviour::trickle, ok_answer(), 10));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for("127.0.0.1", server.port()));
    const sandbox::Outcome outcome = box.run({sandbox::ddnsd_path()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_TRUE(wait_for_successes(box, 1, 30000)) << box.log();
    const std::optional<pid_t> pid = box.daemon_pid();
    ASSERT_TRUE(pid.has_value());

    // One signal: the pause ends, the next cycle comes long before 40 seconds.
    ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
    const auto until = steady_clock::now() + std::chrono::milliseconds(kPromptMs);
    while (server.requests().size() < 2 && steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(server.requests().size(), 2u) << box.log();

    // A burst while that cycle's answer is still coming: one more cycle right after it, then
    // the pause again.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
    EXPECT_TRUE(wait_for_successes(box, 3, 2 * kPromptMs)) << box.log();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(server.requests().size(), 3u);
    // Every record whole, every cycle complete.
    const std::vector<std::string> lines = sandbox::lines_of(box.log());
    EXPECT_EQ(lines.size(), 7 * server.requests().size()) << box.log();
    EXPECT_TRUE(box.daemon_pid().has_value());
}

// A signal during the receive: the wait goes on with the time left, the answer comes whole.
TEST(SignalsE2E, Sigusr1DuringTheReceiveDoesNotBreakTheExchange)
{
    fake::Server server(fake::behaving(fake::Behaviour::trickle, ok_answer(), 8));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for("127.0.0.1", server.port()));
    (void)box.run({sandbox::ddnsd_path(), "-n"}, 500);
    std::optional<pid_t> pid;
    const auto until = steady_clock::now() + std::chrono::seconds(10);
    while (steady_clock::now() < until && !(pid = box.daemon_pid()))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(pid.has_value());
    // Signals all through the trickled answer (it takes a few seconds).
    while (!wait_for_successes(box, 1, 100) && steady_clock::now() < until + std::chrono::seconds(10)) {
        if (::kill(*pid, SIGUSR1) != 0)
            break;
    }
    // The first cycle; the signals may well have asked for a second one.
    std::vector<std::string> lines = sandbox::lines_of(box.log());
    const auto first_end = std::find(lines.begin(), lines.end(), kSuccess);
    ASSERT_NE(first_end, lines.end()) << box.log();
    lines.erase(first_end + 1, lines.end());
    EXPECT_EQ(count_of(lines, P + "Receive Data OK."), 1u) << box.log();
    EXPECT_EQ(count_of(lines, P + "Receive Data Error, Try again after 40S."), 0u) << box.log();
    EXPECT_EQ(count_of(lines, kSuccess), 1u) << box.log();
}

// The pause counts the time the daemon was stopped (a debugger, a frozen container): stopped
// 5 seconds into it and continued 45 seconds later, past its end, the daemon starts the next
// cycle at once, not after the 35 seconds that were left when it stopped.
TEST(SignalsE2E, SigcontAfterTheEndOfThePauseStartsTheNextCycleAtOnce)
{
    // In a network of its own, where nothing listens on port 9: each cycle is over in a moment.
    sandbox::Sandbox box(sandbox::Options{.private_network = true});
    box.put_etc("ddns.conf", conf_for("127.0.0.1", 9));
    (void)box.run({sandbox::ddnsd_path(), "-n"}, 500);
    const auto stamps = [&box] {
        const std::vector<std::string> lines = sandbox::lines_of(box.log());
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return std::regex_match(l, kTimeStamp); });
    };
    auto until = steady_clock::now() + std::chrono::seconds(20);
    while (stamps() < 1 && steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(stamps(), 1) << box.log() << box.err();
    const std::optional<pid_t> pid = box.daemon_pid();
    ASSERT_TRUE(pid.has_value());

    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_EQ(::kill(*pid, SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::seconds(45));
    ASSERT_EQ(stamps(), 1) << box.log();
    const auto continued = steady_clock::now();
    ASSERT_EQ(::kill(*pid, SIGCONT), 0);
    // Generous against "at once": the 35 seconds the pause had left are far longer.
    until = continued + std::chrono::milliseconds(kPromptMs);
    while (stamps() < 2 && steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(stamps(), 2) << "no cycle after SIGCONT\n" << box.log();
    std::printf("the cycle came %lld ms after SIGCONT\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - continued).count()));
}

// The preloaded library that makes the calls the daemon's signals rest on fail, with what
// the sanitizer runtime needs to let a library be preloaded before it.
std::vector<std::string> failing(const std::string& what)
{
    return {"env", std::string("LD_PRELOAD=") + FAIL_SIGNAL_CALLS, "ASAN_OPTIONS=verify_asan_link_order=0", what};
}

// A ppoll in the pause that fails, every time: SIGUSR1 still brings the next cycle at once,
// and SIGTERM still ends the daemon at once, with nothing posted after it.
TEST(SignalsE2E, AFailedPpollInThePauseHoldsNoSignalOff)
{
    for (const int error : {ENOMEM, EFAULT, EINVAL}) {
        SCOPED_TRACE(error);
        fake::Server server(fake::answering(ok_answer()));
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", conf_for("127.0.0.1", server.port()));
        std::vector<std::string> argv = failing("DDNSD_FAIL_PAUSE_PPOLL=" + std::to_string(error));
        argv.insert(argv.end(), {sandbox::ddnsd_path(), "--foreground"});
        (void)box.run(argv, 500);
        ASSERT_TRUE(wait_for_successes(box, 1, 20000)) << box.log() << box.err();
        const std::optional<pid_t> pid = box.daemon_pid();
        ASSERT_TRUE(pid.has_value());
        ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
        ASSERT_TRUE(wait_for_successes(box, 2, kPromptMs)) << "the cycle SIGUSR1 asked for did not come";
        ASSERT_EQ(::kill(*pid, SIGTERM), 0);
        EXPECT_EQ(box.wait_status(kPromptMs), 0);
        EXPECT_EQ(server.requests().size(), 2u);
        EXPECT_EQ(count_of(sandbox::lines_of(box.log()), kSuccess), 2u) << box.log();
    }
}

// A signal disposition that cannot be set up at start stops the start, saying why: the
// daemon would otherwise die of the first SIGTERM or SIGUSR1, or of a reader gone.
TEST(SignalsE2E, ASignalThatCannotBeSetUpStopsTheStart)
{
    for (const int signal_number : {SIGTERM, SIGUSR1, SIGPIPE}) {
        for (const char* mode : {"--foreground", "--once", ""}) {
            SCOPED_TRACE(std::to_string(signal_number) + " " + mode);
            fake::Server server(fake::answering(ok_answer()));
            sandbox::Sandbox box;
            box.put_etc("ddns.conf", conf_for("127.0.0.1", server.port()));
            std::vector<std::string> argv = failing("DDNSD_FAIL_SIGACTION=" + std::to_string(signal_number));
            argv.push_back(sandbox::ddnsd_path());
            if (*mode != '\0')
                argv.emplace_back(mode);
            const sandbox::Outcome outcome = box.run(argv, 10000);
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.err, "ddnsd: cannot set up the signals: Invalid argument\n");
            EXPECT_FALSE(box.daemon_pid().has_value());
            EXPECT_TRUE(server.requests().empty());
            EXPECT_EQ(box.log(), "");
        }
    }
}

// Whether pid has a handler for signal_number (/proc's SigCgt).
bool catches(pid_t pid, int signal_number)
{
    const std::map<std::string, std::string> status = sandbox::status_of(pid);
    const auto caught = status.find("SigCgt");
    return caught != status.end() &&
           ((std::stoull(caught->second, nullptr, 16) >> (signal_number - 1)) & 1) != 0;
}

// Started as root without _ddnsd and with a configuration others may read, the daemon warns
// at start; here standard error is a pipe that is full and that nobody reads. The warnings
// are given up within their time, and a SIGUSR1 meanwhile asks for a cycle instead of ending
// the daemon: it runs, cycles again on the next one, and stops on SIGTERM.
TEST(SignalsE2E, StartUpWarningsToAFullStandardErrorNeitherBlockNorLetSigusr1Kill)
{
    fake::Server server(fake::answering(ok_answer()));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf_for("127.0.0.1", server.port()), 0644);
    const std::string fifo = box.log_dir() + "/stderr.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const UniqueFd pipe{::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)};
    ASSERT_TRUE(pipe);
    ASSERT_EQ(::fcntl(pipe.get(), F_SETPIPE_SZ, 4096), 4096);
    const std::string page(4096, 'x');
    while (::write(pipe.get(), page.data(), page.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    (void)box.run({"/bin/sh", "-c", "exec \"$0\" --foreground 2>/var/log/stderr.fifo", sandbox::ddnsd_path()}, 500);
    std::optional<pid_t> pid;
    ASSERT_TRUE(sandbox::eventually([&] { return (pid = box.daemon_pid()).has_value(); }, 10000));
    // Sent while the daemon is at its start-up warnings, once its handler is in place; a
    // daemon that never puts one in place gets the signal all the same. Under qemu-user the
    // emulator catches every signal itself: there the signal waits for the first record.
    if (DDNSD_EMULATED)
        (void)sandbox::eventually([&] { return !box.log().empty(); }, 10000);
    else
        (void)sandbox::eventually([&] { return catches(*pid, SIGUSR1); }, 5000);
    ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
    ASSERT_TRUE(wait_for_successes(box, 1, 20000)) << box.log();
    const std::size_t so_far = count_of(sandbox::lines_of(box.log()), kSuccess);
    ASSERT_EQ(::kill(*pid, SIGUSR1), 0);
    ASSERT_TRUE(wait_for_successes(box, so_far + 1, kPromptMs)) << "the cycle SIGUSR1 asked for did not come";
    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    EXPECT_EQ(box.wait_status(kPromptMs), 0);
}

}  // namespace
