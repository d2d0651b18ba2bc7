// The records that end an exchange without an update: written by the exchange, read back
// by the status report, so both use the same texts.
#pragma once
#include <array>

inline constexpr const char kUnresolvedRecord[] = "Can't resolve host.!! Please check /etc/resolv.conf !\n";
inline constexpr const char kNoConnectRecord[] = "Do'nt connect DDNS Server ,Please check Network Set!\n";
inline constexpr const char kSendErrorRecord[] = "Send Data Error, Try again after 40S.\n";
inline constexpr const char kReceiveErrorRecord[] = "Receive Data Error, Try again after 40S.\n";
inline constexpr const char kNoResultRecord[] = "Get Result Error!\n";
inline constexpr const char kNoAddressRecord[] = "Get Up IP Error!\n";
inline constexpr const char kBadAddressRecord[] = "Get IP Error!\n";
inline constexpr const char kConfigErrorRecord[] = "Config Error, Please check /etc/ddns.conf!\n";

inline constexpr std::array<const char*, 8> kFailureRecords = {
    kUnresolvedRecord, kNoConnectRecord, kSendErrorRecord,  kReceiveErrorRecord,
    kNoResultRecord,   kNoAddressRecord, kBadAddressRecord, kConfigErrorRecord,
};
