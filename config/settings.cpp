// The settings' storage, filled once at start-up by the configuration reader: each value in
// a store of its own, which holds the longest value a line can give.
#include "config/settings.h"

#include <cstddef>

char* DDNS_ZUNA_USER = nullptr;
char* DDNS_ZUNA_PWD = nullptr;
char* DATA_TYPE = nullptr;
char* DDNS_SERVER = nullptr;
char* PORT = nullptr;
char* SCRIPT_NAME = nullptr;
char* USER_TYPE = nullptr;
char* DATA_KEY = nullptr;

namespace {
std::array<std::array<char, kSettingStoreSize>, kSettingKeys.size()> stores{};
}  // namespace

std::span<char> setting_store(char* const* setting)
{
    for (std::size_t i = 0; i < kSettingKeys.size(); ++i) {
        if (kSettingKeys[i].value == setting)
            return stores[i];
    }
    return {};
}

void clear_settings()
{
    for (const SettingKey& key : kSettingKeys)
        *key.value = nullptr;
}
