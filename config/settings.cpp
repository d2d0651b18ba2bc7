// The settings' storage, filled once at start-up by the configuration reader.
#include "config/settings.h"

#include <cstdlib>

char* DDNS_ZUNA_USER = nullptr;
char* DDNS_ZUNA_PWD = nullptr;
char* DATA_TYPE = nullptr;
char* DDNS_SERVER = nullptr;
char* PORT = nullptr;
char* SCRIPT_NAME = nullptr;
char* USER_TYPE = nullptr;
char* DATA_KEY = nullptr;

void clear_settings()
{
    for (const SettingKey& key : kSettingKeys) {
        std::free(*key.value);
        *key.value = nullptr;
    }
}
