// The settings read from /etc/ddns.conf: one global per key, absent (null) until a line sets it.
#pragma once
#include <array>
#include <cstddef>
#include <span>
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

// Each setting's place in kSettingKeys. A table of places needs no relocations in a
// position-independent program, where one of names or addresses needs one for each entry.
enum class Setting : unsigned char { user, password, data_type, server, port, script_name, user_type, data_key };
[[nodiscard]] constexpr const SettingKey& key_of(Setting setting)
{
    return kSettingKeys[static_cast<std::size_t>(setting)];
}
static_assert(key_of(Setting::user).value == &DDNS_ZUNA_USER && key_of(Setting::password).value == &DDNS_ZUNA_PWD &&
              key_of(Setting::data_type).value == &DATA_TYPE && key_of(Setting::server).value == &DDNS_SERVER &&
              key_of(Setting::port).value == &PORT && key_of(Setting::script_name).value == &SCRIPT_NAME &&
              key_of(Setting::user_type).value == &USER_TYPE && key_of(Setting::data_key).value == &DATA_KEY);

// Room for one value: a line of the configuration file, the name and its end included, is
// never longer.
inline constexpr std::size_t kSettingStoreSize = 512;

// Where the value of setting (one of the globals above, by address) is kept: a store of its
// own, kSettingStoreSize bytes, so that reading the file needs no allocator. Empty for any
// other address.
[[nodiscard]] std::span<char> setting_store(char* const* setting);

// Leaves every setting absent (for tests that read several files).
void clear_settings();
