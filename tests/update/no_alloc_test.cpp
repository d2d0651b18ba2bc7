// An exchange takes nothing from the heap: every allocation in this process passes through
// the counters below, and the thread running the exchanges must leave them at zero.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "config/conf_reader.h"
#include "config/settings.h"
#include "log/activity_log.h"
#include "tests/support/fake_dns.h"
#include "tests/support/fake_server.h"
#include "tests/support/scratch.h"
#include "update/exchange.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* old, std::size_t size);
void __libc_free(void* p);
}

namespace {
// Only the thread under watch counts: the fake server's thread allocates freely.
thread_local bool watching = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t frees = 0;
}  // namespace

extern "C" void* malloc(std::size_t size) noexcept
{
    allocations += watching;
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept
{
    allocations += watching;
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* old, std::size_t size) noexcept
{
    allocations += watching;
    return __libc_realloc(old, size);
}

extern "C" void free(void* p) noexcept
{
    frees += watching && p != nullptr;
    __libc_free(p);
}

void* operator new(std::size_t size)
{
    allocations += watching;
    if (void* p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    allocations += watching;
    if (void* p = __libc_malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    frees += watching && p != nullptr;
    __libc_free(p);
}

void operator delete[](void* p) noexcept
{
    frees += watching && p != nullptr;
    __libc_free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    frees += watching && p != nullptr;
    __libc_free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    frees += watching && p != nullptr;
    __libc_free(p);
}

namespace {

constexpr const char* kKey = "c4ca4238a0b923820dcc509a6f75849b";
constexpr int kExchanges = 20;

void set(char*& setting, const char* value)
{
    setting = value ? strdup2(value, &setting) : nullptr;
}

class NoAllocation : public ::testing::Test {
protected:
    void TearDown() override { clear_settings(); }

    void configure(const char* data_type, std::uint16_t port)
    {
        const std::string port_text = std::to_string(port);
        set(DDNS_ZUNA_USER, "alice");
        set(DDNS_ZUNA_PWD, "secret");
        set(DATA_TYPE, data_type);
        set(DDNS_SERVER, "127.0.0.1");
        set(PORT, port_text.c_str());
        set(SCRIPT_NAME, "/ddns/update.php");
        set(DATA_KEY, kKey);
    }

    // Runs the exchanges under watch after one unwatched warm-up; returns what they allocated.
    std::pair<std::size_t, std::size_t> count_exchanges(int expected_result)
    {
        EXPECT_EQ(UPDDNS_ZUNA(), expected_result);  // first-use set-up in the C library
        int results = 0;
        allocations = 0;
        frees = 0;
        watching = true;
        for (int i = 0; i < kExchanges; ++i)
            results += UPDDNS_ZUNA() == expected_result;
        watching = false;
        EXPECT_EQ(results, kExchanges);
        return {allocations, frees};
    }

    scratch::Log log_;
};

TEST_F(NoAllocation, SuccessfulExchangesInEachMode)
{
    const std::string body = fake::result_body("0", "203.0.113.7");
    struct Case {
        const char* data_type;
        std::string answer;
    };
    const Case cases[] = {
        {"Plain", fake::plain_answer(body)},
        {"Encrypt", fake::scrambled_answer(body, kKey)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data_type);
        fake::Scenario scenario;
        scenario.answer = c.answer;
        fake::Server server(scenario);
        configure(c.data_type, server.port());
        const auto [allocated, freed] = count_exchanges(0);
        EXPECT_EQ(allocated, 0u);
        EXPECT_EQ(freed, 0u);
    }
}

// What --verbose shows is laid out in fixed buffers too, in both modes.
TEST_F(NoAllocation, ExchangesThatShowWhatWasSaid)
{
    const std::string body = fake::result_body("0", "203.0.113.7");
    const int shown_to = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(shown_to, 0);
    for (const char* data_type : {"Plain", "Encrypt"}) {
        SCOPED_TRACE(data_type);
        fake::Server server(fake::answering(std::string(data_type) == "Plain" ? fake::plain_answer(body)
                                                                             : fake::scrambled_answer(body, kKey)));
        configure(data_type, server.port());
        EXPECT_EQ(run_exchange(shown_to).outcome, ExchangeOutcome::updated);
        int updated = 0;
        allocations = 0;
        frees = 0;
        watching = true;
        for (int i = 0; i < kExchanges; ++i)
            updated += run_exchange(shown_to).outcome == ExchangeOutcome::updated;
        watching = false;
        EXPECT_EQ(updated, kExchanges);
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(frees, 0u);
    }
    ::close(shown_to);
}

TEST_F(NoAllocation, FailedExchanges)
{
    fake::Scenario no_result;
    no_result.answer = fake::plain_answer("<UserIP>203.0.113.7</UserIP>");
    fake::Server server(no_result);
    struct Case {
        const char* name;
        std::uint16_t port;
    };
    const Case cases[] = {{"refused", fake::refusing_port()}, {"no result code", server.port()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure("Plain", c.port);
        const auto [allocated, freed] = count_exchanges(1);
        EXPECT_EQ(allocated, 0u);
        EXPECT_EQ(freed, 0u);
    }
}

// A lookup by name takes nothing from this process's heap either: the child process that
// does it has memory of its own. It runs with the test's own resolver files and network.
TEST_F(NoAllocation, ExchangesWithALookupByName)
{
    struct Case {
        const char* name;
        const char* server;
    };
    const Case cases[] = {{"a name from the hosts file", "update.test"},
                          {"a name the name server answers", "named.test"}};
    fake::dns::ResolverFiles files;
    files.hosts = "127.0.0.1\tlocalhost\n127.0.0.1\tupdate.test\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int result = fake::dns::run_isolated(files, [&] {
            const pid_t name_server =
                fake::dns::start(fake::dns::Mode::answer, {in_addr{htonl(INADDR_LOOPBACK)}}, true);
            EXPECT_GT(name_server, 0);
            {
                fake::Server server(fake::answering(fake::plain_answer(fake::result_body("0", "203.0.113.7"))));
                configure("Plain", server.port());
                set(DDNS_SERVER, c.server);
                const auto [allocated, freed] = count_exchanges(0);
                EXPECT_EQ(allocated, 0u);
                EXPECT_EQ(freed, 0u);
            }
            ::kill(name_server, SIGKILL);
            ::waitpid(name_server, nullptr, 0);
            return ::testing::Test::HasFailure() ? 1 : 0;
        }, 120000);
        EXPECT_EQ(result, 0);
    }
}

// The counters themselves see what the thread allocates.
TEST_F(NoAllocation, CountersSeeAllocations)
{
    allocations = 0;
    watching = true;
    // Through volatile, so the compiler cannot leave the pair out.
    void* volatile p = std::malloc(16);
    int* volatile q = new int(3);
    watching = false;
    std::free(p);
    delete q;
    EXPECT_EQ(allocations, 2u);
}

}  // namespace
