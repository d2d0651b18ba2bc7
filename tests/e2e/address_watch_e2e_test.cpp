// The real ddnsd in a network of its own with a veth pair: a new address on an interface or
// a default route that comes back brings the next cycle within seconds, long before the
// 40-second pause would; a flapping link never makes it burst; the loopback, other routes
// and --no-watch bring nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sandbox.h"

namespace {

using std::chrono::steady_clock;

const std::regex kTimeStamp{R"(Run DDNS Update:  [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] ([0-9]{2}):([0-9]{2}):([0-9]{2}) [0-9]{4})"};
// Nothing listens on port 9 in the sandbox's own network: every cycle is its time stamp and
// two records, over in a moment.
const std::string kConf =
    "DDNS_ZUNA_USER carol\nDDNS_ZUNA_PWD secret\nDATA_TYPE Plain\nDDNS_SERVER 127.0.0.1\nPORT 9\n"
    "SCRIPT_NAME /ddns/update.php\n";
// A cycle that a change brings begins at least this long after the one before.
constexpr auto kGap = std::chrono::seconds(10);
// Generous against the 2 seconds a change takes to bring its cycle; still far short of the
// 40-second pause, so a cycle within it came from the change.
constexpr auto kPrompt = std::chrono::seconds(12);

// The daemon in the foreground with options, after the words of before (a program that
// starts it), once the sandbox's network has the veth pair w0 and w1, both up, w0 with
// 192.0.2.1/24 and the default route through 192.0.2.254.
std::vector<std::string> network_then_daemon(const std::vector<std::string>& options,
                                             const std::vector<std::string>& before = {})
{
    std::vector<std::string> argv = {
        "/bin/sh", "-c",
        "ip link add w0 type veth peer name w1 && ip link set w0 up && ip link set w1 up &&"
        " ip addr add 192.0.2.1/24 dev w0 && ip route add default via 192.0.2.254 && exec \"$@\"",
        "network-then-daemon"};
    argv.insert(argv.end(), before.begin(), before.end());
    argv.push_back(sandbox::ddnsd_path());
    argv.emplace_back("-n");
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

// The command line that enters the sandbox's network (and, without root, its user
// namespace); empty when the sandbox does not run.
std::string enter_network(const sandbox::Sandbox& box)
{
    const std::optional<pid_t> init = box.init_pid();
    if (!init)
        return {};
    const std::string user = ::geteuid() == 0 ? "" : " --user --preserve-credentials";
    return "nsenter --target " + std::to_string(*init) + user + " --net ";
}

// Runs the shell command in the sandbox's network; its exit status.
int in_network(const sandbox::Sandbox& box, const std::string& command)
{
    const std::string enter = enter_network(box);
    return enter.empty() ? -1 : std::system((enter + "/bin/sh -c '" + command + "'").c_str());
}

// The time-stamp records in the log, each as seconds of its day.
std::vector<int> cycle_stamps(const sandbox::Sandbox& box)
{
    std::vector<int> stamps;
    std::smatch m;
    for (const std::string& line : sandbox::lines_of(box.log())) {
        if (std::regex_match(line, m, kTimeStamp))
            stamps.push_back(std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]));
    }
    return stamps;
}

std::size_t cycles(const sandbox::Sandbox& box) { return cycle_stamps(box).size(); }

// Waits (bounded) until the log shows n cycles; when they were seen, or nothing.
std::optional<steady_clock::time_point> wait_for_cycles(const sandbox::Sandbox& box, std::size_t n,
                                                        steady_clock::duration timeout)
{
    const auto until = steady_clock::now() + timeout;
    while (cycles(box) < n) {
        if (steady_clock::now() >= until)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return steady_clock::now();
}

// Starts the daemon with options (after before) and waits for its first cycle; when it was seen.
std::optional<steady_clock::time_point> start(sandbox::Sandbox& box, const std::vector<std::string>& options = {},
                                              const std::vector<std::string>& before = {})
{
    box.put_etc("ddns.conf", kConf);
    (void)box.run(network_then_daemon(options, before), 500);
    return wait_for_cycles(box, 1, std::chrono::seconds(20));
}

long long ms_between(steady_clock::time_point from, steady_clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

TEST(AddressWatchE2E, AnAddressOnAnInterfaceBringsACycleWithinSeconds)
{
    sandbox::Sandbox box(sandbox::Options{.private_network = true});
    const std::optional<steady_clock::time_point> first = start(box);
    ASSERT_TRUE(first.has_value()) << box.err();
    // Past the gap after the first cycle, so the change's own cycle is not held back.
    std::this_thread::sleep_until(*first + kGap + std::chrono::seconds(1));
    ASSERT_EQ(cycles(box), 1u) << box.log();

    const auto changed = steady_clock::now();
    ASSERT_EQ(in_network(box, "ip addr add 198.51.100.7/24 dev w0"), 0);
    const std::optional<steady_clock::time_point> next = wait_for_cycles(box, 2, kPrompt);
    ASSERT_TRUE(next.has_value()) << "no cycle after the new address\n" << box.log();
    std::printf("the cycle came %lld ms after the new address\n", ms_between(changed, *next));
    EXPECT_EQ(cycles(box), 2u) << box.log();
}

TEST(AddressWatchE2E, TheDefaultRouteRemovedAndAddedBackBringsACycle)
{
    sandbox::Sandbox box(sandbox::Options{.private_network = true});
    const std::optional<steady_clock::time_point> first = start(box);
    ASSERT_TRUE(first.has_value()) << box.err();
    std::this_thread::sleep_until(*first + kGap + std::chrono::seconds(1));

    const auto changed = steady_clock::now();
    ASSERT_EQ(in_network(box, "ip route del default && ip route add default via 192.0.2.254"), 0);
    const std::optional<steady_clock::time_point> next = wait_for_cycles(box, 2, kPrompt);
    ASSERT_TRUE(next.has_value()) << "no cycle after the default route came back\n" << box.log();
    std::printf("the cycle came %lld ms after the route\n", ms_between(changed, *next));
    // Both changes, a moment apart, bring that one cycle.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(cycles(box), 2u) << box.log();
}

// Changes that cannot move the address the server sees bring nothing; an address on w0
// right after them still brings its cycle, so the watch was listening all along.
TEST(AddressWatchE2E, TheLoopbackAndOtherRoutesBringNoCycle)
{
    sandbox::Sandbox box(sandbox::Options{.private_network = true});
    const std::optional<steady_clock::time_point> first = start(box);
    ASSERT_TRUE(first.has_value()) << box.err();
    std::this_thread::sleep_until(*first + kGap + std::chrono::seconds(1));

    ASSERT_EQ(in_network(box,
                         "ip addr add 127.0.0.2/8 dev lo && ip addr add 10.9.9.9/32 dev lo &&"
                         " ip route add 198.18.0.0/15 via 192.0.2.254 && ip route del 198.18.0.0/15 &&"
                         " ip route add default via 192.0.2.253 table 100"),
              0);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_EQ(cycles(box), 1u) << box.log();

    ASSERT_EQ(in_network(box, "ip addr add 198.51.100.7/24 dev w0"), 0);
    EXPECT_TRUE(wait_for_cycles(box, 2, kPrompt).has_value()) << "no cycle after the new address\n" << box.log();
}

// A link that flaps: 50 changes in some 5 seconds. The first brings a cycle at once, the
// ones after it at most one more, 10 seconds after that cycle began; then the pause again.
TEST(AddressWatchE2E, FiftyChangesInFiveSecondsBringAtMostTwoCycles)
{
    sandbox::Sandbox box(sandbox::Options{.private_network = true});
    const std::optional<steady_clock::time_point> first = start(box);
    ASSERT_TRUE(first.has_value()) << box.err();
    std::this_thread::sleep_until(*first + kGap + std::chrono::seconds(1));

    // One ip for all of them, fed a change every 100 ms: the pace does not hang on how long
    // a new process takes to start on a busy machine.
    const std::string enter = enter_network(box);
    ASSERT_FALSE(enter.empty());
    FILE* ip = ::popen((enter + "ip -batch -").c_str(), "w");
    ASSERT_NE(ip, nullptr);
    const auto flap = steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        std::fputs(i % 2 == 0 ? "addr add 198.51.100.7/24 dev w0\n" : "addr del 198.51.100.7/24 dev w0\n", ip);
        std::fflush(ip);
        std::this_thread::sleep_until(flap + (i + 1) * std::chrono::milliseconds(100));
    }
    ASSERT_EQ(::pclose(ip), 0);
    // The 15 seconds after the changes, and as long as they took.
    std::this_thread::sleep_until(steady_clock::now() + std::chrono::seconds(15));
    const std::vector<int> stamps = cycle_stamps(box);
    std::printf("the changes took %lld ms and brought %zu cycles\n", ms_between(flap, steady_clock::now()) - 15000,
                stamps.empty() ? std::size_t{0} : stamps.size() - 1);
    ASSERT_GE(stamps.size(), 2u) << "the changes brought no cycle\n" << box.log();
    EXPECT_LE(stamps.size(), 3u) << box.log();
    // The time stamps have whole seconds: the gap between two cycles reads as 9 at least.
    for (std::size_t i = 1; i < stamps.size(); ++i)
        EXPECT_GE((stamps[i] - stamps[i - 1] + 86400) % 86400, 9) << box.log();
}

// With the watch off, none of the changes above brings a cycle before the pause ends.
TEST(AddressWatchE2E, NoWatchLeavesEveryChangeToThePause)
{
    for (const char* option : {"--no-watch", "-W"}) {
        SCOPED_TRACE(option);
        sandbox::Sandbox box(sandbox::Options{.private_network = true});
        const std::optional<steady_clock::time_point> first = start(box, {option});
        ASSERT_TRUE(first.has_value()) << box.err();
        std::this_thread::sleep_until(*first + kGap + std::chrono::seconds(1));

        ASSERT_EQ(in_network(box,
                             "ip addr add 198.51.100.7/24 dev w0 && ip route del default &&"
                             " ip route add default via 192.0.2.254 && i=0 && while [ $i -lt 10 ]; do"
                             " ip addr del 198.51.100.7/24 dev w0 && ip addr add 198.51.100.7/24 dev w0 || exit 1;"
                             " i=$((i+1)); done"),
                  0);
        // Longer than a watched change takes, and than the gap; well short of the pause.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        EXPECT_EQ(cycles(box), 1u) << box.log();
        EXPECT_EQ(box.err().find("warning"), std::string::npos) << box.err();
    }
}

// Where no netlink socket can be had (a service manager's or a container's rule), the daemon
// says so once and runs on with the plain pause.
TEST(AddressWatchE2E, AWatchThatCannotBeOpenedIsOneWarningAndThePlainPause)
{
    sandbox::Sandbox box(sandbox::Options{.private_network = true});
    // The sanitizer runtime would otherwise refuse a library preloaded before it.
    const std::optional<steady_clock::time_point> first =
        start(box, {}, {"env", std::string("LD_PRELOAD=") + FAIL_NETLINK_SOCKET, "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_TRUE(first.has_value()) << box.err();
    const std::vector<std::string> err = sandbox::lines_of(box.err());
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "ddnsd: warning: cannot watch the addresses: Address family not supported by protocol; the next "
                      "cycle waits out the pause");
    // Then the first cycle's records, nothing more: its steps on standard output, its
    // failure (no server in this network) after the warning.
    std::vector<std::string> records = sandbox::lines_of(box.out());
    records.insert(records.end(), err.begin() + 1, err.end());
    EXPECT_EQ(records, sandbox::lines_of(box.log()));

    std::this_thread::sleep_until(*first + kGap + std::chrono::seconds(1));
    ASSERT_EQ(in_network(box, "ip addr add 198.51.100.7/24 dev w0"), 0);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_EQ(cycles(box), 1u) << box.log();
    EXPECT_EQ(sandbox::lines_of(box.err()).size(), err.size()) << box.err();
}

}  // namespace
