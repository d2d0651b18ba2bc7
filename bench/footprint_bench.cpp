// The daemon's footprint: CPU time per exchange beside a bare exchange of the same bytes with
// the same server, the idle daemon's resident and private memory, and the stripped executable.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "tests/reliability/exchange_rig.h"
#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"
#include "tests/support/scratch.h"
#include "update/exchange.h"

namespace {

constexpr double kMaxCpuRatio = 3.0;
constexpr long kMaxResidentKiB = 2048;
// Private memory of the daemon's own mappings: its executable, heap, stack and anonymous
// pages. Shared libraries' pages are left out: whether they count as private depends on
// what else runs on the machine. The command line, the status report, the lock and the
// daemon's own formatter cost three pages of code and data.
constexpr long kMaxOwnPrivateKiB = 116;
// What fits a router's flash; the limit is for x86-64 (elsewhere the file's size also follows
// the processor's page alignment). This build optimises with -O3, a page more than the
// default build's -O2; both are held to the documentation's row for the glibc daemon (the
// DaemonBinary test holds the default build to it).
constexpr long kMaxStrippedBytes = 100 * 1024;
// The fully static musl daemon, for the smallest routers: its file and its idle memory. Its
// own name lookup, which reads resolv.conf as glibc does, the watch on the addresses and
// Landlock took it past 64 KiB; it is held to the documentation's row for the static daemon.
constexpr long kMaxStaticStrippedBytes = 104 * 1024;
constexpr long kMaxStaticResidentKiB = 128;
#if defined(__x86_64__)
constexpr bool kStrippedLimitApplies = true;
#else
constexpr bool kStrippedLimitApplies = false;
#endif
constexpr std::size_t kReceiveWindow = 1024;

fake::Server& server()
{
    static fake::Server s(fake::behaving(fake::Behaviour::answer,
                                        fake::plain_answer(fake::result_body("0", "10.1.2.3"))));
    return s;
}

// The bytes the daemon's exchange sends, as the server received them.
std::string request_bytes;

void BM_Exchange(benchmark::State& state)
{
    rig::Rig rig;
    rig.configure(PayloadMode::plain, server().port());
    for (auto _ : state) {
        if (UPDDNS_ZUNA() != 0) {
            state.SkipWithError("the exchange failed");
            break;
        }
    }
    const std::vector<std::string> seen = server().requests();
    if (!seen.empty())
        request_bytes = seen.back();
}
BENCHMARK(BM_Exchange);

// What any client must do for one update: connect, send the request, receive, close.
void BM_BareExchange(benchmark::State& state)
{
    if (request_bytes.empty()) {
        state.SkipWithError("no request recorded (run BM_Exchange first)");
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server().port());
    std::array<char, kReceiveWindow> answer{};
    for (auto _ : state) {
        UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
        if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::send(fd.get(), request_bytes.data(), request_bytes.size(), MSG_NOSIGNAL) < 0 ||
            ::recv(fd.get(), answer.data(), answer.size(), MSG_WAITALL) <= 0) {
            state.SkipWithError("the bare exchange failed");
            break;
        }
    }
}
BENCHMARK(BM_BareExchange);

// Sum of the kB figures of the named lines in a /proc file.
long kib_of(const std::string& text, std::initializer_list<std::string_view> names)
{
    long total = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        for (std::string_view name : names) {
            if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
                total += std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
        }
    }
    return total;
}

// Private_Clean + Private_Dirty of the mappings in /proc/PID/smaps that are the process's
// own: anonymous ones, [heap], [stack] and the executable, not other files (shared
// libraries) nor the kernel's [vdso], [vvar] and [vsyscall]. Nothing if the executable is not
// among them (a figure without it would be too small).
std::optional<long> own_private_kib(const std::string& smaps, const std::string& executable)
{
    long total = 0;
    bool own = false;
    bool executable_seen = false;
    std::istringstream in(smaps);
    for (std::string line; std::getline(in, line);) {
        const std::size_t colon = line.find(':');
        const bool field = colon != std::string::npos && colon > 0 && line.find(' ') > colon &&
                           std::isupper(static_cast<unsigned char>(line[0])) != 0;
        if (!field) {
            // A mapping's header: address range, permissions, offset, device, inode, path.
            std::istringstream header(line);
            std::string range, perms, offset, device, inode, path;
            header >> range >> perms >> offset >> device >> inode;
            std::getline(header >> std::ws, path);
            own = path.empty() || path == "[heap]" || path.starts_with("[stack") || path.starts_with("[anon") ||
                  path == executable;
            executable_seen = executable_seen || path == executable;
            continue;
        }
        if (own && (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:")))
            total += std::strtol(line.c_str() + colon + 1, nullptr, 10);
    }
    return executable_seen ? std::optional<long>(total) : std::nullopt;
}

long stripped_size(const std::string& binary)
{
    const std::string copy = std::filesystem::temp_directory_path() / "ddnsd-bench-stripped";
    std::filesystem::copy_file(binary, copy, std::filesystem::copy_options::overwrite_existing);
    const std::string command = std::string(DDNSD_STRIP) + " --strip-all '" + copy + "'";
    const long size = std::system(command.c_str()) == 0 ? static_cast<long>(std::filesystem::file_size(copy)) : -1;
    std::filesystem::remove(copy);
    return size;
}

// The real daemon at binary, detached in a sandbox, measured once its first cycle has ended
// and it sleeps as it does almost all of its life. The counters' names begin with prefix.
void measure_idle(benchmark::State& state, const std::string& binary, const std::string& prefix)
{
    for (auto _ : state) {
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", "DDNS_ZUNA_USER alice\nDDNS_ZUNA_PWD s3cret\nDATA_TYPE Plain\n"
                                 "DDNS_SERVER 127.0.0.1\nSCRIPT_NAME /ddns/update\nPORT " +
                                     std::to_string(server().port()) + "\n");
        const auto start = std::chrono::steady_clock::now();
        const sandbox::Outcome outcome = box.run({binary});
        if (outcome.status != 0 || !box.wait_for_log_lines(7, 15000)) {
            state.SkipWithError("the daemon did not finish its first cycle");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const std::optional<pid_t> pid = box.daemon_pid();
        if (!pid) {
            state.SkipWithError("no daemon found");
            break;
        }
        const std::string proc = "/proc/" + std::to_string(*pid);
        state.counters[prefix + "VmRSS_KiB"] = static_cast<double>(kib_of(scratch::read_file(proc + "/status"), {"VmRSS"}));
        state.counters[prefix + "private_KiB"] =
            static_cast<double>(kib_of(scratch::read_file(proc + "/smaps_rollup"), {"Private_Clean", "Private_Dirty"}));
        const std::optional<long> own =
            own_private_kib(scratch::read_file(proc + "/smaps"), std::filesystem::canonical(binary));
        if (own)
            state.counters[prefix + "own_private_KiB"] = static_cast<double>(*own);
        state.counters[prefix + "stripped_bytes"] = static_cast<double>(stripped_size(binary));
        box.stop();
    }
}

void BM_IdleDaemon(benchmark::State& state) { measure_idle(state, sandbox::ddnsd_path(), ""); }

// The fully static musl daemon, when DDNSD_STATIC_BINARY names one (tools/bench builds it).
void BM_IdleStaticDaemon(benchmark::State& state)
{
    const char* binary = std::getenv("DDNSD_STATIC_BINARY");
    if (binary == nullptr || *binary == '\0') {
        state.SkipWithError("DDNSD_STATIC_BINARY names no static daemon");
        for (auto _ : state) {
        }
        return;
    }
    measure_idle(state, binary, "static_");
}
BENCHMARK(BM_IdleStaticDaemon)->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleDaemon)->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Passes everything to the console and keeps the figures the targets are about.
class FiguresReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string& name = run.run_name.function_name;
            // With repetitions, the median stands for the benchmark; otherwise its one run.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            if (run.run_type == Run::RT_Iteration && medians_.count(name) != 0)
                continue;
            if (run.run_type == Run::RT_Aggregate)
                medians_.insert({name, true});
            cpu_ns_[name] = run.GetAdjustedCPUTime() * multiplier(run.time_unit);
            for (const auto& [counter, value] : run.counters)
                counters_[counter] = value.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    [[nodiscard]] std::optional<double> cpu_ns(const std::string& name) const
    {
        const auto at = cpu_ns_.find(name);
        return at == cpu_ns_.end() ? std::nullopt : std::optional<double>(at->second);
    }
    [[nodiscard]] std::optional<double> counter(const std::string& name) const
    {
        const auto at = counters_.find(name);
        return at == counters_.end() ? std::nullopt : std::optional<double>(at->second);
    }

private:
    static double multiplier(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kSecond: return 1e9;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kMicrosecond: return 1e3;
        case benchmark::kNanosecond: return 1.0;
        }
        return 1.0;
    }
    std::map<std::string, bool> medians_;
    std::map<std::string, double> cpu_ns_;
    std::map<std::string, double> counters_;
};

// One line per target; false if a figure is missing or over its target.
bool verdict(const char* what, std::optional<double> value, double target, const char* unit)
{
    if (!value) {
        std::printf("%-34s not measured (target <= %.0f %s): NOT MET\n", what, target, unit);
        return false;
    }
    const bool met = *value <= target;
    std::printf("%-34s %.2f %s (target <= %.0f %s): %s\n", what, *value, unit, target, unit,
                met ? "met" : "NOT MET");
    return met;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    FiguresReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::optional<double> exchange = reporter.cpu_ns("BM_Exchange");
    const std::optional<double> bare = reporter.cpu_ns("BM_BareExchange");
    std::printf("\n");
    if (exchange && bare)
        std::printf("%-34s %.1f us, bare exchange %.1f us\n", "CPU per exchange:", *exchange / 1e3, *bare / 1e3);
    std::optional<double> ratio;
    if (exchange && bare && *bare > 0)
        ratio = *exchange / *bare;
    bool met = verdict("CPU per exchange / bare exchange:", ratio, kMaxCpuRatio, "x");
    met = verdict("idle daemon resident (VmRSS):", reporter.counter("VmRSS_KiB"), kMaxResidentKiB, "KiB") && met;
    met = verdict("idle daemon, own mappings private:", reporter.counter("own_private_KiB"), kMaxOwnPrivateKiB,
                  "KiB") &&
          met;
    if (const std::optional<double> all = reporter.counter("private_KiB"))
        std::printf("%-34s %.0f KiB\n", "idle daemon, all private memory:", *all);
    if (kStrippedLimitApplies) {
        met = verdict("stripped executable:", reporter.counter("stripped_bytes"), kMaxStrippedBytes, "bytes") && met;
    } else if (const std::optional<double> size = reporter.counter("stripped_bytes")) {
        std::printf("%-34s %.0f bytes\n", "stripped executable:", *size);
    }
    // The static daemon is measured on x86-64 only: elsewhere page alignment sets the size.
    if (std::getenv("DDNSD_STATIC_BINARY") != nullptr && kStrippedLimitApplies) {
        met = verdict("static daemon, stripped:", reporter.counter("static_stripped_bytes"), kMaxStaticStrippedBytes,
                      "bytes") &&
              met;
        met = verdict("static daemon, idle resident:", reporter.counter("static_VmRSS_KiB"), kMaxStaticResidentKiB,
                      "KiB") &&
              met;
    } else {
        std::printf("%-34s not measured (DDNSD_STATIC_BINARY unset)\n", "static daemon:");
    }
    return met ? 0 : 1;
}
