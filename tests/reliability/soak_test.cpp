// Ten thousand exchanges against a fake server, cycling through fast successes and failures:
// the process ends with the descriptors and the heap it had after the first hundred.
#include <gtest/gtest.h>

#include <malloc.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/reliability/exchange_rig.h"
#include "tests/support/fake_server.h"
#include "update/exchange.h"

#if defined(DDNSD_SANITIZED)
// The sanitizer runtime's own count (GCC ships no header for it; clang's allocator_interface.h
// declares the same function).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

constexpr std::size_t kExchanges = 10'000;
constexpr std::size_t kWarmUp = 100;

struct Kind {
    const char* name;
    PayloadMode mode;
    std::optional<fake::Scenario> scenario;  // none: nothing listens, the connect is refused
    int result;
};

std::vector<Kind> kinds()
{
    using fake::Behaviour;
    const std::string ok = fake::result_body("0", "10.1.2.3");
    return {
        {"plain success", PayloadMode::plain, fake::behaving(Behaviour::answer, fake::plain_answer(ok)), 0},
        {"scrambled success", PayloadMode::scrambled,
         fake::behaving(Behaviour::answer, fake::scrambled_answer(ok, rig::kKey)), 0},
        {"error code with an address", PayloadMode::plain,
         fake::behaving(Behaviour::answer, fake::plain_answer(fake::result_body("5", "10.1.2.3"))), 0},
        {"bad address", PayloadMode::scrambled,
         fake::behaving(Behaviour::answer, fake::scrambled_answer(fake::result_body("0", "1.2.3"), rig::kKey)), 1},
        {"64 KiB of answer", PayloadMode::plain,
         fake::behaving(Behaviour::answer, fake::plain_answer(ok) + std::string(64 * 1024, 'z')), 0},
        {"no marker", PayloadMode::scrambled, fake::behaving(Behaviour::answer, fake::plain_answer(ok)), 1},
        {"closed without an answer", PayloadMode::plain, fake::behaving(Behaviour::close_at_once), 1},
        {"reset after the request", PayloadMode::plain, fake::behaving(Behaviour::reset_after_request), 1},
        {"reset before the request was read", PayloadMode::plain,
         fake::behaving(Behaviour::close_before_read), 1},
        {"connection refused", PayloadMode::plain, std::nullopt, 1},
    };
}

// Bytes the allocator has handed out and not had back.
std::size_t heap_in_use()
{
#if defined(DDNSD_SANITIZED)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

TEST(Soak, TenThousandExchangesKeepDescriptorsAndHeapLevel)
{
    const std::vector<Kind> cycle = kinds();
    ASSERT_EQ(kWarmUp % cycle.size(), 0u) << "both measurements must fall at the same point of the cycle";
    rig::Rig rig;
    const std::uint16_t refused = fake::refusing_port();

    // The server lives between the measurements only, so the figures are the exchange's and
    // the rig's, not the server's growing list of requests.
    std::unique_ptr<fake::Server> server;
    std::size_t connections = 0;
    std::size_t wrong_results = 0;
    std::size_t descriptors_after_warm_up = 0;
    std::size_t heap_after_warm_up = 0;

    for (std::size_t i = 0; i < kExchanges; ++i) {
        if (!server) {
            server = std::make_unique<fake::Server>();
            connections = 0;
        }
        const Kind& kind = cycle[i % cycle.size()];
        rig.configure(kind.mode, kind.scenario ? server->port() : refused);
        if (kind.scenario) {
            server->set_scenario(*kind.scenario);
            ++connections;
        }
        if (UPDDNS_ZUNA() != kind.result)
            ++wrong_results;

        if (i + 1 == kWarmUp || i + 1 == kExchanges) {
            ASSERT_TRUE(server->wait_for_connections(connections, 15000));
            server.reset();
            if (i + 1 == kWarmUp) {
                descriptors_after_warm_up = scratch::open_descriptors();
                heap_after_warm_up = heap_in_use();
            }
        }
    }
    const std::size_t descriptors_at_end = scratch::open_descriptors();
    const std::size_t heap_at_end = heap_in_use();

    EXPECT_EQ(wrong_results, 0u);
    EXPECT_EQ(descriptors_at_end, descriptors_after_warm_up);
    EXPECT_EQ(heap_at_end, heap_after_warm_up);
    // The log was emptied on the way: it never holds more than its limit and one record.
    EXPECT_LE(std::filesystem::file_size(rig.log_file()), 900u * 1024u + 128u);
}

}  // namespace
