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
#include "base/text_out.h"

namespace {

constexpr std::size_t kKeyLength = 32;
constexpr std::string_view kScrambledType = "Encrypt";

struct Limit {
    const char* name;
    char* const* value;
    std::size_t max;  // characters; 0 where only presence matters
};

// A message about the configuration starts "ddnsd: FILE: ".
TextOut& about_conf(TextOut& message) { return message.text("ddnsd: ").text(conf_path).text(": "); }

int problem(int out, const char* what, const char* name)
{
    if (out >= 0) {
        std::array<char, kMessageSize> buf{};
        TextOut message{buf};
        about_conf(message).text(name).text(" ").text(what).text("\n");
        (void)write_message(out, message);
    }
    return 1;
}

int missing_settings(int out)
{
    const Limit required[] = {
        {"DDNS_ZUNA_USER", &DDNS_ZUNA_USER, 0}, {"DDNS_ZUNA_PWD", &DDNS_ZUNA_PWD, 0},
        {"DATA_TYPE", &DATA_TYPE, 0},           {"DDNS_SERVER", &DDNS_SERVER, 0},
        {"PORT", &PORT, 0},                     {"SCRIPT_NAME", &SCRIPT_NAME, 0},
    };
    int problems = 0;
    for (const Limit& setting : required) {
        if (*setting.value == nullptr)
            problems += problem(out, "is not set", setting.name);
    }
    // Empty, these fail every cycle: no server to look up, no path to post to.
    const Limit non_empty[] = {{"DDNS_SERVER", &DDNS_SERVER, 0}, {"SCRIPT_NAME", &SCRIPT_NAME, 0}};
    for (const Limit& setting : non_empty) {
        if (*setting.value != nullptr && **setting.value == '\0')
            problems += problem(out, "is empty", setting.name);
    }
    return problems;
}

int overlong_settings(int out)
{
    const Limit limits[] = {
        {"DDNS_ZUNA_USER", &DDNS_ZUNA_USER, kMaxUserName},
        {"DDNS_ZUNA_PWD", &DDNS_ZUNA_PWD, kMaxPassword},
        {"SCRIPT_NAME", &SCRIPT_NAME, kMaxScriptName},
        {"DDNS_SERVER", &DDNS_SERVER, kMaxServer},
    };
    int problems = 0;
    for (const Limit& limit : limits) {
        if (*limit.value != nullptr && std::strlen(*limit.value) > limit.max) {
            if (out >= 0) {
                std::array<char, kMessageSize> buf{};
                TextOut message{buf};
                about_conf(message).text(limit.name).text(" is longer than ").number(static_cast<long long>(limit.max));
                message.text(" characters\n");
                (void)write_message(out, message);
            }
            ++problems;
        }
    }
    // The body's own limit for both together is never reached by two values within these.
    static_assert(kMaxUserName + kMaxPassword <= kMaxUserAndPassword);
    return problems;
}

// Values that go onto the wire as they stand: a control character (a carriage return
// above all) would end a header line and add lines of the writer's choosing.
int unsafe_settings(int out)
{
    struct OnTheWire {
        const char* name;
        char* const* value;
        bool blanks_allowed;
    };
    const OnTheWire values[] = {
        {"DDNS_ZUNA_USER", &DDNS_ZUNA_USER, true},
        {"DDNS_ZUNA_PWD", &DDNS_ZUNA_PWD, true},
        {"SCRIPT_NAME", &SCRIPT_NAME, true},
        // A host name or an address never holds a blank.
        {"DDNS_SERVER", &DDNS_SERVER, false},
    };
    int problems = 0;
    for (const OnTheWire& v : values) {
        if (*v.value == nullptr)
            continue;
        const std::string_view text{*v.value};
        const auto is_control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
        if (std::any_of(text.begin(), text.end(), is_control))
            problems += problem(out, "contains a control character", v.name);
        else if (!v.blanks_allowed && text.find(' ') != std::string_view::npos)
            problems += problem(out, "contains a blank", v.name);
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
    std::array<char, kMessageSize> buf{};
    TextOut message{buf};
    about_conf(message).text("warning: PORT \"").text(PORT).text("\" is not a number from 1 to 65535; port ");
    message.number(port_number(PORT)).text(" is used\n");
    (void)write_message(out, message);
    return 1;
}
