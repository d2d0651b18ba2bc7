// The real ddnsd against name servers that never finish a lookup: each cycle still writes
// its record, and nothing piles up from one cycle to the next. Each sandbox has a network of
// its own, where the fake name server holds 127.0.0.1 port 53.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "lookup/resolver.h"

namespace {

const std::string kPrefix = "Run DDNS Update:  ";
const std::string kUnresolved = kPrefix + "Can't resolve host.!! Please check /etc/resolv.conf !";
// The limit is 15 seconds; these waits leave a wide margin on a busy machine.
constexpr int kFirstCycleMs = 40000;
constexpr int kNextCycleMs = 40000 + 40000;  // the pause between cycles, and the lookup

// ddns.conf naming a server by a name the hosts file does not know.
std::string conf_for(const std::string& server, const std::string& port)
{
    return "DDNS_ZUNA_USER carol\nDDNS_ZUNA_PWD secret\nDATA_TYPE=Plain\nDDNS_SERVER " + server +
           "\nPORT " + port + "\nSCRIPT_NAME /ddns/update.php\n";
}

// Starts the fake name server in mode, and the daemon once the server is bound.
std::vector<std::string> server_then_daemon(const std::string& mode)
{
    return {"/bin/sh", "-c", "\"$0\" --mode \"$1\" && exec \"$2\"", DDNSD_FAKE_DNS, mode, sandbox::ddnsd_path()};
}

struct Process {
    std::string comm;
    char state = 0;
};

// Every process in the sandbox but its pid 1, as the sandbox's own /proc shows them.
std::vector<Process> processes_in(const sandbox::Sandbox& box)
{
    const std::string proc = box.inside("/proc");
    if (proc.empty())
        return {{"(sandbox not running)", '?'}};
    std::vector<Process> found;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(proc, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name == "1" || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(it->path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
            continue;  // ended while being read
        found.push_back({stat.substr(open + 1, close - open - 1), stat[close + 2]});
    }
    return found;
}

// The processes' names, zombies marked, for a comparison that shows them all when it fails.
std::vector<std::string> described(const std::vector<Process>& processes)
{
    std::vector<std::string> text;
    for (const Process& p : processes)
        text.push_back(p.comm + (p.state == 'Z' ? " (zombie)" : ""));
    std::sort(text.begin(), text.end());
    return text;
}

std::size_t descriptors_of(pid_t pid)
{
    std::size_t n = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++n;
    return n;
}

// Seconds since the epoch of a time-stamp record, read in the daemon's local time.
std::time_t time_of(const std::string& line)
{
    std::tm t{};
    std::istringstream in(line.substr(kPrefix.size()));
    in >> std::get_time(&t, "%a %b %d %H:%M:%S %Y");
    t.tm_isdst = -1;
    return in.fail() ? 0 : std::mktime(&t);
}

std::time_t log_written(const sandbox::Sandbox& box)
{
    struct stat st {};
    return ::stat((box.log_dir() + "/ddns.log").c_str(), &st) == 0 ? st.st_mtim.tv_sec : 0;
}

// Only the daemon and the name server: no lookup process left running, none left a zombie.
const std::vector<std::string> kDaemonAndServer = {"ddnsd", "ddnsd-fake-dns"};

TEST(LookupE2E, HangingNameServersEndEachCycleWithItsRecord)
{
    struct Scenario {
        const char* name;
        const char* mode;
        std::string resolv_conf;
    };
    // Each would hold the system resolver far longer than the limit.
    const Scenario scenarios[] = {
        {"never answers over UDP", "silent", "nameserver 127.0.0.1\noptions timeout:30\n"},
        {"never answers over TCP", "silent", "nameserver 127.0.0.1\noptions use-vc timeout:30\n"},
        {"truncated over UDP, then TCP held", "truncated", "nameserver 127.0.0.1\n"},
        {"several silent name servers, search domains, long options", "silent",
         "search one.test two.test three.test\nnameserver 127.0.0.1\nnameserver 127.0.0.1\n"
         "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n"},
    };
    // All at once, in sandboxes of their own: the cycles are long.
    std::vector<std::unique_ptr<sandbox::Sandbox>> boxes;
    for (const Scenario& s : scenarios) {
        boxes.push_back(std::make_unique<sandbox::Sandbox>(sandbox::Options{.private_network = true}));
        sandbox::Sandbox& box = *boxes.back();
        box.put_etc("resolv.conf", s.resolv_conf, 0644);
        box.put_etc("ddns.conf", conf_for("update.test", "80"));
        const sandbox::Outcome outcome = box.run(server_then_daemon(s.mode));
        EXPECT_EQ(outcome.status, 0) << s.name << ": " << outcome.err;
    }

    std::vector<std::size_t> descriptors(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(scenarios[i].name);
        const sandbox::Sandbox& box = *boxes[i];
        ASSERT_TRUE(box.wait_for_log_lines(2, kFirstCycleMs)) << box.log();
        const std::vector<std::string> lines = sandbox::lines_of(box.log());
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], kUnresolved);
        // The record came from the limit, not from a resolver that gave up early.
        const std::time_t started = time_of(lines[0]);
        EXPECT_NE(started, 0) << lines[0];
        EXPECT_GE(log_written(box), started + kLookupSeconds - 1);
        EXPECT_EQ(described(processes_in(box)), kDaemonAndServer);
        const std::optional<pid_t> daemon = box.daemon_pid();
        ASSERT_TRUE(daemon.has_value());
        descriptors[i] = descriptors_of(*daemon);
    }
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(scenarios[i].name);
        const sandbox::Sandbox& box = *boxes[i];
        ASSERT_TRUE(box.wait_for_log_lines(4, kNextCycleMs)) << box.log();
        const std::vector<std::string> lines = sandbox::lines_of(box.log());
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[3], kUnresolved);
        EXPECT_EQ(described(processes_in(box)), kDaemonAndServer);
        const std::optional<pid_t> daemon = box.daemon_pid();
        ASSERT_TRUE(daemon.has_value());
        EXPECT_EQ(descriptors_of(*daemon), descriptors[i]);
    }
}

// A name only the name server knows gives its address, and the exchange goes on with it.
TEST(LookupE2E, NameTheNameServerAnswers)
{
    sandbox::Sandbox box(sandbox::Options{.private_network = true});
    // The only listener in the sandbox is the name server on port 53: the connection
    // succeeds only with the address it gave, and the request then meets no answer.
    box.put_etc("ddns.conf", conf_for("named.test", "53"));
    const sandbox::Outcome outcome = box.run(server_then_daemon("answer"));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_TRUE(box.wait_for_log_lines(5, kFirstCycleMs)) << box.log();
    const std::vector<std::string> lines = sandbox::lines_of(box.log());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{kPrefix + "Set Server IP OK!", kPrefix + "Connect DDNS Server OK.",
                                        kPrefix + "Send Data OK.",
                                        kPrefix + "Receive Data Error, Try again after 40S."}));
    EXPECT_EQ(described(processes_in(box)), kDaemonAndServer);
}

// A search domain whose name server fails or stays silent is passed over: the name alone,
// which the name server answers, gives the address, and the exchange goes on with it.
TEST(LookupE2E, FailingSearchDomainIsPassedOver)
{
    struct Scenario {
        const char* name;
        const char* failure;  // how the name server treats the name in the search domains
        std::string resolv_conf;
        const char* server;   // DDNS_SERVER
    };
    const std::string one = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    const Scenario scenarios[] = {
        {"SERVFAIL", "servfail", "search home.lan\n" + one, "named"},
        {"REFUSED", "refused", "search home.lan\n" + one, "named"},
        {"no answer", "silent", "search home.lan\n" + one, "named"},
        {"ndots:5, a name with dots", "servfail", "search home.lan\noptions ndots:5\n" + one, "named.test"},
    };
    std::vector<std::unique_ptr<sandbox::Sandbox>> boxes;
    for (const Scenario& s : scenarios) {
        boxes.push_back(std::make_unique<sandbox::Sandbox>(sandbox::Options{.private_network = true}));
        sandbox::Sandbox& box = *boxes.back();
        box.put_etc("resolv.conf", s.resolv_conf, 0644);
        box.put_etc("ddns.conf", conf_for(s.server, "53"));
        const std::string in_domain = std::string(s.server) + ".home.lan=" + s.failure;
        const sandbox::Outcome outcome = box.run({"/bin/sh", "-c", "\"$0\" --mode answer --name \"$1\" && exec \"$2\"",
                                                  DDNSD_FAKE_DNS, in_domain, sandbox::ddnsd_path()});
        EXPECT_EQ(outcome.status, 0) << s.name << ": " << outcome.err;
    }
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(scenarios[i].name);
        const sandbox::Sandbox& box = *boxes[i];
        // The only listener in the sandbox is the name server on port 53: the connection
        // succeeds only with the address it gave for the name alone.
        ASSERT_TRUE(box.wait_for_log_lines(3, kFirstCycleMs)) << box.log();
        const std::vector<std::string> lines = sandbox::lines_of(box.log());
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 3),
                  (std::vector<std::string>{kPrefix + "Set Server IP OK!", kPrefix + "Connect DDNS Server OK."}));
    }
}

}  // namespace
