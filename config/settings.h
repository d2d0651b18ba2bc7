// The settings read from /etc/ddns.conf: one global per key, absent (null) until a line sets it.
#pragma once
#include <array>
#include <string_view>

extern char* DDNS_ZUNA_USER;  // account name, sent as UserName
extern char* DDNS_ZUNA_PWD;   // account password, sent as UserPwd
extern char* DATA_TYPE;       // "Encrypt..." selects scrambled payloads
extern char* DDNS_SERVER;     // update server: dotted IPv4 address or host name
extern char* PORT;            // update server's TCP port, decimal
extern char* SCRIPT_NAME;     // path the request is posted to
extern char* USER_TYPE;       // accepted and kept; nothing reads it
extern char* DATA_KEY;        // 32 lowercase hex digits shared with the server

struct SettingKey {
    std::string_view name;
    char** value;
};

// Tried in this order, which decides what an abbreviated name selects. DATA_KEY comes
// last so that no abbreviation that worked before it existed changes meaning.
inline constexpr std::array<SettingKey, 8> kSettingKeys = {{
    {"DDNS_ZUNA_USER", &DDNS_ZUNA_USER},
    {"DDNS_ZUNA_PWD", &DDNS_ZUNA_PWD},
    {"DATA_TYPE", &DATA_TYPE},
    {"DDNS_SERVER", &DDNS_SERVER},
    {"PORT", &PORT},
    {"SCRIPT_NAME", &SCRIPT_NAME},
    {"USER_TYPE", &USER_TYPE},
    {"DATA_KEY", &DATA_KEY},
}};

// Frees every setting and leaves them all absent (for tests that read several files).
void clear_settings();
