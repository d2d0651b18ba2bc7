// The events cycles bring, and the checks the hook process makes on each message it reads.
#include "hook/hook_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log/failure_records.h"

namespace {

TEST(DottedAddress, OnlyFourDecimalNumbersUpTo255)
{
    struct Case {
        const char* text;
        bool dotted;
    };
    const Case cases[] = {
        {"203.0.113.10", true}, {"0.0.0.0", true},      {"255.255.255.255", true}, {"1.2.3.4", true},
        {"256.1.1.1", false},   {"1.2.3", false},       {"1.2.3.4.", false},       {"1.2.3.4.5", false},
        {"01.2.3.4", false},    {"1..3.4", false},      {"1.2.3.x", false},        {"0x1.2.3.4", false},
        {"", false},            {"1234.1.1.1", false},  {".1.2.3", false},         {"300.1.2.3", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_dotted_ipv4(c.text), c.dotted) << c.text;
}

struct Cycle {
    ExchangeOutcome outcome;
    const char* address;  // what the exchange accepted
    const char* record;
};

// One line per event: "event address previous [record]", or "-" for none.
std::string event_of(HookEvents& events, const Cycle& cycle)
{
    ExchangeReport report;
    report.outcome = cycle.outcome;
    if (cycle.record != nullptr)
        std::strncpy(report.record.data(), cycle.record, report.record.size() - 1);
    std::strncpy(report.address.data(), cycle.address, report.address.size() - 1);
    HookMessage message;
    if (!events.next(report, message))
        return "-";
    const char* name = checked_event(message);
    return std::string(name != nullptr ? name : "(refused)") + " " + message.address.data() + " " +
           message.previous.data() + " [" + message.record.data() + "]";
}

TEST(HookEvents, EachRunOfCyclesBringsItsEventOnce)
{
    constexpr auto ok = ExchangeOutcome::updated;
    const char* const success_10 = "Update IP =  203.0.113.10; UP Success!\n";
    const char* const success_7 = "Update IP =  198.51.100.7; UP Success!\n";
    struct Case {
        const char* what;
        std::vector<Cycle> cycles;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"a first success, then the same address",
         {{ok, "203.0.113.10", success_10}, {ok, "203.0.113.10", success_10}},
         {"changed 203.0.113.10  [Update IP =  203.0.113.10; UP Success!]", "-"}},
        {"a first failure, failures, then a success",
         {{ExchangeOutcome::not_reached, "", kNoConnectRecord},
          {ExchangeOutcome::broken_off, "", kReceiveErrorRecord},
          {ok, "203.0.113.10", success_10}},
         {"failed   [Do'nt connect DDNS Server ,Please check Network Set!]", "-",
          "changed 203.0.113.10  [Update IP =  203.0.113.10; UP Success!]"}},
        {"failures after a success, then the same address, then another",
         {{ok, "203.0.113.10", success_10},
          {ExchangeOutcome::rejected, "", kNoResultRecord},
          {ExchangeOutcome::config_error, "", kConfigErrorRecord},
          {ok, "203.0.113.10", success_10},
          {ok, "198.51.100.7", success_7}},
         {"changed 203.0.113.10  [Update IP =  203.0.113.10; UP Success!]",
          "failed  203.0.113.10 [Get Result Error!]", "-",
          "recovered 203.0.113.10 203.0.113.10 [Update IP =  203.0.113.10; UP Success!]",
          "changed 198.51.100.7 203.0.113.10 [Update IP =  198.51.100.7; UP Success!]"}},
        {"failures, then another address",
         {{ok, "203.0.113.10", success_10},
          {ExchangeOutcome::rejected, "", kBadAddressRecord},
          {ok, "198.51.100.7", success_7}},
         {"changed 203.0.113.10  [Update IP =  203.0.113.10; UP Success!]", "failed  203.0.113.10 [Get IP Error!]",
          "changed 198.51.100.7 203.0.113.10 [Update IP =  198.51.100.7; UP Success!]"}},
        {"an error code with an address fails; an address that is not dotted fails, unseen",
         {{ok, "203.0.113.10", success_10},
          {ExchangeOutcome::updated_with_error_code, "203.0.113.10", success_10},
          {ok, "203.0.113.10", success_10},
          {ok, "300.1.2.3", "Update IP =  300.1.2.3; UP Success!\n"}},
         {"changed 203.0.113.10  [Update IP =  203.0.113.10; UP Success!]",
          "failed  203.0.113.10 [Update IP =  203.0.113.10; UP Success!]",
          "recovered 203.0.113.10 203.0.113.10 [Update IP =  203.0.113.10; UP Success!]",
          "failed  203.0.113.10 []"}},
        {"a stop is no event", {{ExchangeOutcome::stopped, "", nullptr}}, {"-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HookEvents events;
        std::vector<std::string> seen;
        for (const Cycle& cycle : c.cycles)
            seen.push_back(event_of(events, cycle));
        EXPECT_EQ(seen, c.events);
    }
}

TEST(HookMessageCheck, WhatTheHookProcessRefuses)
{
    const auto message = [](char event, const char* address, const char* previous, const char* record) {
        HookMessage m;
        m.event = event;
        std::strncpy(m.address.data(), address, m.address.size());
        std::strncpy(m.previous.data(), previous, m.previous.size());
        std::strncpy(m.record.data(), record, m.record.size());
        return m;
    };
    struct Case {
        const char* what;
        HookMessage message;
        const char* event;  // null: refused
    };
    HookMessage unterminated = message('c', "203.0.113.10", "", "");
    unterminated.record.fill('a');
    HookMessage long_address = message('c', "", "", "");
    long_address.address.fill('1');
    const Case cases[] = {
        {"changed", message('c', "203.0.113.10", "", "Update IP =  203.0.113.10; UP Success!"), "changed"},
        {"failed", message('f', "", "203.0.113.10", "Get IP Error!"), "failed"},
        {"recovered", message('r', "203.0.113.10", "203.0.113.10", ""), "recovered"},
        {"an unknown event", message('x', "203.0.113.10", "", ""), nullptr},
        {"no event", message('\0', "203.0.113.10", "", ""), nullptr},
        {"changed without an address", message('c', "", "", ""), nullptr},
        {"an address that is not dotted", message('c', "300.1.2.3", "", ""), nullptr},
        {"failed with an address", message('f', "203.0.113.10", "", ""), nullptr},
        {"recovered to another address", message('r', "203.0.113.10", "198.51.100.7", ""), nullptr},
        {"a previous address that is not dotted", message('c', "203.0.113.10", "1.2.3", ""), nullptr},
        {"a control character in the record", message('f', "", "", "Get IP Error!\nPWD=x"), nullptr},
        {"a record without its zero", unterminated, nullptr},
        {"an address without its zero", long_address, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* event = checked_event(c.message);
        EXPECT_STREQ(event, c.event);
    }
}

}  // namespace
