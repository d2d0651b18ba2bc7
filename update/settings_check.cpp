// Checks the settings against what the exchange needs before anything is formatted or sent.
#include "update/settings_check.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "config/conf_reader.h"
#include "config/settings.h"
#include "base/message.h"

namespace {

constexpr std::size_t kKeyLength = 32;
constexpr std::string_view kScrambledType = "Encrypt";

// A setting by its place (see Setting), with the most characters it may hold on the wire;
// 0 where only presence matters.
struct Limit {
    Setting setting;
    unsigned char max;
};

const char* value_of(Setting setting) { return *key_of(setting).value; }

int problem(int out, const char* what, std::string_view name)
{
    say(out, "ddnsd: ", conf_path, ": ", name, " ", what, "\n");
    return 1;
}

int missing_settings(int out)
{
    constexpr Setting required[] = {Setting::user,   Setting::password, Setting::data_type,
                                    Setting::server, Setting::port,     Setting::script_name};
    int problems = 0;
    for (const Setting setting : required) {
        if (value_of(setting) == nullptr)
            problems += problem(out, "is not set", key_of(setting).name);
    }
    // Empty, these fail every cycle: no server to look up, no path to post to.
    for (const Setting setting : {Setting::server, Setting::script_name}) {
        const char* value = value_of(setting);
        if (value != nullptr && *value == '\0')
            problems += problem(out, "is empty", key_of(setting).name);
    }
    return problems;
}

int overlong_settings(int out)
{
    constexpr Limit limits[] = {
        {Setting::user, kMaxUserName},
        {Setting::password, kMaxPassword},
        {Setting::script_name, kMaxScriptName},
        {Setting::server, kMaxServer},
    };
    int problems = 0;
    for (const Limit& limit : limits) {
        const char* value = value_of(limit.setting);
        if (value != nullptr && std::strlen(value) > limit.max) {
            say(out, "ddnsd: ", conf_path, ": ", key_of(limit.setting).name, " is longer than ", limit.max,
                " characters\n");
            ++problems;
        }
    }
    // The body's own limit for both together is never reached by two values within these.
    static_assert(kMaxUserName + kMaxPassword <= kMaxUserAndPassword);
    static_assert(kMaxServer <= 255 && kMaxScriptName <= 255 && kMaxPassword <= 255);
    return problems;
}

// Values that go onto the wire as they stand: a control character (a carriage return
// above all) would end a header line and add lines of the writer's choosing.
int unsafe_settings(int out)
{
    struct OnTheWire {
        Setting setting;
        bool blanks_allowed;
    };
    constexpr OnTheWire values[] = {
        {Setting::user, true},
        {Setting::password, true},
        {Setting::script_name, true},
        // A host name or an address never holds a blank.
        {Setting::server, false},
    };
    int problems = 0;
    for (const OnTheWire& v : values) {
        const char* value = value_of(v.setting);
        if (value == nullptr)
            continue;
        const std::string_view text{value};
        const auto is_control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
        if (std::any_of(text.begin(), text.end(), is_control))
            problems += problem(out, "contains a control character", key_of(v.setting).name);
        else if (!v.blanks_allowed && text.find(' ') != std::string_view::npos)
            problems += problem(out, "contains a blank", key_of(v.setting).name);
    }
    return problems;
}

}  // namespace

PayloadMode payload_mode()
{
    return DATA_TYPE != nullptr && std::string_view{DATA_TYPE}.starts_with(kScrambledType)
               ? PayloadMode::scrambled
               : PayloadMode::plain;
}

bool is_valid_key(const char* key)
{
    if (key == nullptr || std::strlen(key) != kKeyLength)
        return false;
    for (std::size_t i = 0; i < kKeyLength; ++i) {
        const char c = key[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

int check_settings(int out)
{
    int problems = missing_settings(out) + overlong_settings(out) + unsafe_settings(out);
    if (payload_mode() == PayloadMode::scrambled && !is_valid_key(DATA_KEY)) {
        problems += problem(out,
                            DATA_KEY == nullptr ? "is not set, but DATA_TYPE selects scrambled mode"
                                                : "must be exactly 32 lowercase hexadecimal digits",
                            "DATA_KEY");
    }
    return problems;
}

namespace {

// strtol's reading in base 10, which is atoi's without the undefined behaviour on overflow:
// leading white space, a sign, digits up to the first other byte, the long's limit beyond
// it. Our own, as the C library's brings its whole number scanner for this one use.
long decimal_value(const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    // Gathered as a negative number, whose range holds the long's smallest value.
    long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const int digit = *text - '0';
        if (value < (std::numeric_limits<long>::min() + digit) / 10)
            return negative ? std::numeric_limits<long>::min() : std::numeric_limits<long>::max();
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    return value == std::numeric_limits<long>::min() ? std::numeric_limits<long>::max() : -value;
}

}  // namespace

std::uint16_t port_number(const char* port)
{
    // The cast keeps the low 16 bits.
    return port == nullptr ? 0 : static_cast<std::uint16_t>(decimal_value(port));
}

int warn_about_port(int out)
{
    if (PORT == nullptr)
        return 0;
    const std::string_view text{PORT};
    bool plain = !text.empty() && text.size() <= 5;
    for (char c : text)
        plain = plain && c >= '0' && c <= '9';
    if (plain) {
        const long value = decimal_value(PORT);
        plain = value >= 1 && value <= 65535;
    }
    if (plain)
        return 0;
    say(out, "ddnsd: ", conf_path, ": warning: PORT \"", PORT, "\" is not a number from 1 to 65535; port ",
        port_number(PORT), " is used\n");
    return 1;
}
