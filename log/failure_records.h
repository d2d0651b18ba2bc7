// The records that end an exchange without an update: written by the exchange, read back
// by the status report, so both use the same texts.
#pragma once
#include <cstddef>
#include <string_view>

// The texts one after another, each ended by its zero, with an empty one after the last:
// walked as one string, the list needs no relocation for each text in a position-
// independent program.
inline constexpr char kFailureRecords[] =
    "Can't resolve host.!! Please check /etc/resolv.conf !\n\0"
    "Do'nt connect DDNS Server ,Please check Network Set!\n\0"
    "Send Data Error, Try again after 40S.\n\0"
    "Receive Data Error, Try again after 40S.\n\0"
    "Get Result Error!\n\0"
    "Get Up IP Error!\n\0"
    "Get IP Error!\n\0"
    "Config Error, Please check /etc/ddns.conf!\n\0";

// The text after text in kFailureRecords.
constexpr const char* next_failure_record(const char* text)
{
    return text + std::char_traits<char>::length(text) + 1;
}

inline constexpr const char* kUnresolvedRecord = kFailureRecords;
inline constexpr const char* kNoConnectRecord = next_failure_record(kUnresolvedRecord);
inline constexpr const char* kSendErrorRecord = next_failure_record(kNoConnectRecord);
inline constexpr const char* kReceiveErrorRecord = next_failure_record(kSendErrorRecord);
inline constexpr const char* kNoResultRecord = next_failure_record(kReceiveErrorRecord);
inline constexpr const char* kNoAddressRecord = next_failure_record(kNoResultRecord);
inline constexpr const char* kBadAddressRecord = next_failure_record(kNoAddressRecord);
inline constexpr const char* kConfigErrorRecord = next_failure_record(kBadAddressRecord);
static_assert(*next_failure_record(kConfigErrorRecord) == '\0');
