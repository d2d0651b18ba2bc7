// resolve_server on its own: dotted addresses without a lookup, names within the time limit,
// and nothing left behind, in private namespaces with the test's own resolver files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/fake_dns.h"
#include "tests/support/scratch.h"
#include "lookup/resolver.h"

namespace {

constexpr int kIsolatedMs = 120000;  // a bound on each isolated run, far past any limit used
constexpr int kShortLimit = 2;       // seconds: what the lookups that hang are given here

volatile sig_atomic_t children_ended = 0;

void count_child(int /*signal_number*/) { children_ended = children_ended + 1; }

// Without SA_RESTART: a lookup must also resume the waits a signal interrupts.
void count_children_ending()
{
    struct sigaction action {};
    action.sa_handler = count_child;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGCHLD, &action, nullptr), 0);
}

// This process's children still in /proc, zombies included, except the one named.
std::vector<pid_t> children_besides(pid_t expected)
{
    std::vector<pid_t> found;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr)
        return {-1};
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        const std::string stat = scratch::read_file(std::string("/proc/") + e->d_name + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size())
            continue;
        const pid_t pid = std::stoi(e->d_name);
        const pid_t ppid = std::stoi(stat.substr(close + 4));
        if (ppid == ::getpid() && pid != expected)
            found.push_back(pid);
    }
    ::closedir(dir);
    return found;
}

volatile sig_atomic_t alarms = 0;

void count_alarm(int /*signal_number*/) { alarms = alarms + 1; }

std::string text_of(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &address, text, sizeof text) ? text : "?";
}

TEST(Resolver, DottedAddressesNeedNoLookup)
{
    struct Case {
        const char* server;
        const char* address;
    };
    // What inet_addr accepts, spelled out by hand.
    const Case dotted[] = {
        {"127.0.0.1", "127.0.0.1"}, {"10.20.30.40", "10.20.30.40"}, {"127.1", "127.0.0.1"},
        {"0x7f.0.0.2", "127.0.0.2"}, {"2130706433", "127.0.0.1"},
    };
    const int result = fake::dns::run_isolated({}, [&] {
        count_children_ending();
        for (const Case& c : dotted) {
            SCOPED_TRACE(c.server);
            in_addr address{};
            EXPECT_EQ(resolve_server(c.server, address, kLookupSeconds), 0);
            EXPECT_EQ(text_of(address), c.address);
        }
        EXPECT_EQ(children_ended, 0) << "a process was started for a dotted address";
        // inet_addr's error value is looked up as a name, in a process of its own, which the
        // counter sees.
        in_addr address{};
        EXPECT_EQ(resolve_server("255.255.255.255", address, kLookupSeconds), 0);
        EXPECT_EQ(text_of(address), "255.255.255.255");
        EXPECT_EQ(children_ended, 1);
        EXPECT_EQ(children_besides(0), std::vector<pid_t>{});
        return ::testing::Test::HasFailure() ? 1 : 0;
    }, kIsolatedMs);
    EXPECT_EQ(result, 0);
}

TEST(Resolver, LookupsEndByTheirLimitAndLeaveNothing)
{
    using fake::dns::Mode;
    struct Case {
        const char* name;
        Mode mode;
        std::string resolv_conf;
        const char* server;
        const char* address;  // nullptr: none by the limit
    };
    const std::string hosts = "127.0.0.1\tlocalhost\n127.0.0.1\tupdate.test\n";
    const std::string one = "nameserver 127.0.0.1\noptions timeout:30\n";
    const Case cases[] = {
        {"a name in the hosts file, the name server silent", Mode::silent, one, "update.test", "127.0.0.1"},
        {"a name the name server answers", Mode::answer, one, "named.test", "127.0.0.1"},
        {"a silent name server", Mode::silent, one, "named.test", nullptr},
        {"a silent name server over TCP", Mode::silent, "nameserver 127.0.0.1\noptions use-vc timeout:30\n",
         "named.test", nullptr},
        {"truncated over UDP, then TCP held", Mode::truncated, one, "named.test", nullptr},
        {"silent name servers with search domains", Mode::silent,
         "search one.test two.test three.test\nnameserver 127.0.0.1\nnameserver 127.0.0.1\n"
         "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n",
         "named.test", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::dns::ResolverFiles files;
        files.hosts = hosts;
        files.resolv_conf = c.resolv_conf;
        const int result = fake::dns::run_isolated(files, [&] {
            const pid_t server = fake::dns::start(c.mode, {in_addr{htonl(INADDR_LOOPBACK)}}, true);
            EXPECT_GT(server, 0);
            const std::size_t descriptors = scratch::open_descriptors();

            const auto start = std::chrono::steady_clock::now();
            in_addr address{};
            EXPECT_EQ(resolve_server(c.server, address, kShortLimit), c.address != nullptr ? 0 : 1);
            const auto took = std::chrono::steady_clock::now() - start;
            if (c.address != nullptr)
                EXPECT_EQ(text_of(address), c.address);
            else  // the name server held the lookup until the limit ended it
                EXPECT_GE(took, std::chrono::seconds(kShortLimit));

            EXPECT_EQ(children_besides(server), std::vector<pid_t>{});
            EXPECT_EQ(scratch::open_descriptors(), descriptors);
            ::kill(server, SIGKILL);
            ::waitpid(server, nullptr, 0);
            return ::testing::Test::HasFailure() ? 1 : 0;
        }, kIsolatedMs);
        EXPECT_EQ(result, 0);
    }
}

// Signals that interrupt the wait, as the daemon's own SIGALRM handler would, neither end it
// before the limit nor lose the answer.
TEST(Resolver, InterruptedWaitsGoOn)
{
    using fake::dns::Mode;
    struct Case {
        const char* name;
        Mode mode;
        const char* address;  // nullptr: none by the limit
    };
    // The answer comes 300 ms after its query, so the wait it ends is surely interrupted
    // before it (an answer within the first millisecond would leave no alarm to count).
    const Case cases[] = {{"the name server answers after a while", Mode::answer, "127.0.0.1"},
                          {"the name server is silent", Mode::silent, nullptr}};
    fake::dns::ResolverFiles files;
    files.resolv_conf = "nameserver 127.0.0.1\noptions timeout:30\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int result = fake::dns::run_isolated(files, [&] {
            fake::dns::Server dns_server;
            dns_server.mode = c.mode;
            dns_server.addresses = {in_addr{htonl(INADDR_LOOPBACK)}};
            dns_server.delay_ms = 300;
            const pid_t server = fake::dns::start(dns_server, true);
            EXPECT_GT(server, 0);
            struct sigaction action {};
            action.sa_handler = count_alarm;
            sigemptyset(&action.sa_mask);
            EXPECT_EQ(::sigaction(SIGALRM, &action, nullptr), 0);
            // Every millisecond, without SA_RESTART: every wait is interrupted many times.
            const itimerval every_ms{{0, 1000}, {0, 1000}};
            EXPECT_EQ(::setitimer(ITIMER_REAL, &every_ms, nullptr), 0);

            const auto start = std::chrono::steady_clock::now();
            in_addr address{};
            const int found = resolve_server("named.test", address, kShortLimit);
            const auto took = std::chrono::steady_clock::now() - start;
            const itimerval off{};
            EXPECT_EQ(::setitimer(ITIMER_REAL, &off, nullptr), 0);

            EXPECT_GT(alarms, 0);
            EXPECT_EQ(found, c.address != nullptr ? 0 : 1);
            if (c.address != nullptr)
                EXPECT_EQ(text_of(address), c.address);
            else
                EXPECT_GE(took, std::chrono::seconds(kShortLimit));
            EXPECT_EQ(children_besides(server), std::vector<pid_t>{});
            ::kill(server, SIGKILL);
            ::waitpid(server, nullptr, 0);
            return ::testing::Test::HasFailure() ? 1 : 0;
        }, kIsolatedMs);
        EXPECT_EQ(result, 0);
    }
}

// When no process can be started, the lookup fails at once and leaves nothing behind.
TEST(Resolver, NoProcessNoAddress)
{
    fake::dns::ResolverFiles files;
    files.hosts = "127.0.0.1\tlocalhost\n127.0.0.1\tupdate.test\n";
    const int result = fake::dns::run_isolated(files, [&] {
        const std::size_t descriptors = scratch::open_descriptors();
        // No process at all for this user; root is exempt from the limit, so root leaves first.
        const rlimit none{0, 0};
        EXPECT_EQ(::setrlimit(RLIMIT_NPROC, &none), 0);
        constexpr uid_t kNobody = 65534;
        if (::geteuid() == 0) {
            EXPECT_EQ(::setresuid(kNobody, kNobody, kNobody), 0);
        }
        const pid_t control = ::fork();
        if (control == 0)
            ::_exit(0);
        EXPECT_EQ(control, -1) << "the limit does not stop a fork here";

        in_addr address{};
        // A name the hosts file knows: only the missing process can make it fail.
        EXPECT_EQ(resolve_server("update.test", address, kLookupSeconds), 1);
        EXPECT_EQ(scratch::open_descriptors(), descriptors);
        EXPECT_EQ(children_besides(0), std::vector<pid_t>{});
        return ::testing::Test::HasFailure() ? 1 : 0;
    }, kIsolatedMs);
    EXPECT_EQ(result, 0);
}

}  // namespace
