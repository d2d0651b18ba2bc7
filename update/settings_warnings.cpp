// Spots the mistakes users make most in /etc/ddns.conf, for --check-config: the values are
// used as read all the same, since a value may be meant exactly as written.
#include "update/settings_warnings.h"

#include <array>
#include <string_view>

#include "base/text.h"
#include "base/message.h"
#include "base/text_out.h"
#include "config/conf_reader.h"
#include "config/settings.h"
#include "update/request.h"
#include "update/settings_check.h"

namespace {

// Settings the exchange sends or acts on; USER_TYPE is read by nothing, and PORT has a
// warning of its own that shows the value.
constexpr Setting kUsedSettings[] = {Setting::user,   Setting::password,    Setting::data_type,
                                     Setting::server, Setting::script_name, Setting::data_key};

std::string_view value_of(Setting setting)
{
    const char* value = *key_of(setting).value;
    return value != nullptr ? std::string_view{value} : std::string_view{};
}

bool is_set(Setting setting) { return *key_of(setting).value != nullptr; }

// "ddnsd: FILE: warning: NAME ", then the rest of the line from the caller.
TextOut& warning(TextOut& message, Setting setting)
{
    return message.text("ddnsd: ").text(conf_path).text(": warning: ").text(key_of(setting).name).text(" ");
}

// A value as the warning shows it, cut to at most max characters, with any control
// character as "?" so that nothing in the file can steer the terminal.
TextOut& shown(TextOut& message, std::string_view value, std::size_t max)
{
    for (const char c : part(value, 0, max)) {
        const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        message.text(control ? std::string_view{"?"} : std::string_view{&c, 1});
    }
    return message;
}

void send(int out, Message& said) { (void)said.add("\n").send(out); }

bool quoted(std::string_view value)
{
    return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
}

// The value is never shown here: it may be the password.
bool warn_about_written_form(int out, Setting setting)
{
    const std::string_view value = value_of(setting);
    const bool colon = value.starts_with(':');
    if (!colon && !quoted(value))
        return false;
    Message said;
    TextOut& message = said.out();
    warning(message, setting);
    if (colon)
        message.text("starts with \":\", which is taken as part of the value; separate the name from the value "
                     "with a blank or \"=\"");
    else
        message.text("is wrapped in quotes, which are taken as part of the value; write the value without them");
    send(out, said);
    return true;
}

bool warn_about_script_name(int out)
{
    const std::string_view path = value_of(Setting::script_name);
    if (path.empty() || path.starts_with('/'))
        return false;
    Message said;
    TextOut& message = said.out();
    shown(warning(message, Setting::script_name).text("\""), path, kMaxScriptName);
    message.text("\" does not start with \"/\" and is posted as written; give the path on the server from its "
                 "root, such as \"/");
    shown(message, path, kMaxScriptName).text("\"");
    send(out, said);
    return true;
}

// What a URL holds around the host: "scheme://", ":port", "/path".
struct ServerParts {
    std::string_view host;
    std::string_view port;
    bool scheme = false;
    bool colon = false;
    bool path = false;
};

ServerParts server_parts(std::string_view server)
{
    ServerParts parts;
    if (const std::size_t at = server.find("://"); at != std::string_view::npos) {
        parts.scheme = true;
        server = part(server, at + 3);
    }
    if (const std::size_t at = server.find('/'); at != std::string_view::npos) {
        parts.path = true;
        server = part(server, 0, at);
    }
    if (const std::size_t at = server.rfind(':'); at != std::string_view::npos) {
        parts.colon = true;
        parts.port = part(server, at + 1);
        server = part(server, 0, at);
    }
    parts.host = server;
    return parts;
}

bool all_digits(std::string_view text)
{
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return !text.empty();
}

bool warn_about_server(int out)
{
    const std::string_view server = value_of(Setting::server);
    const ServerParts parts = server_parts(server);
    if (!parts.scheme && !parts.colon && !parts.path)
        return false;
    Message said;
    TextOut& message = said.out();
    shown(warning(message, Setting::server).text("\""), server, kMaxServer).text("\" holds ");
    const std::string_view what[] = {parts.scheme ? "a scheme" : "", parts.colon ? "a port" : "",
                                     parts.path ? "a path" : ""};
    std::string_view joiner;
    for (const std::string_view w : what) {
        if (!w.empty()) {
            message.text(joiner).text(w);
            joiner = " and ";
        }
    }
    message.text(", but is looked up as a host name; give only the host name or address");
    if (!parts.host.empty())
        shown(message.text(", \""), parts.host, kMaxServer).text("\"");
    if (parts.colon && all_digits(parts.port))
        message.text(", and the port as PORT ").text(parts.port);
    send(out, said);
    return true;
}

// A key in plain mode means the user asked for scrambling and did not get it.
bool warn_about_unused_key(int out)
{
    if (value_of(Setting::data_key).empty() || !is_set(Setting::data_type) ||
        payload_mode() == PayloadMode::scrambled)
        return false;
    Message said;
    TextOut& message = said.out();
    warning(message, Setting::data_key).text("is set, but DATA_TYPE \"");
    shown(message, value_of(Setting::data_type), 64).text("\" selects plain mode, so the password is sent in clear");
    message.text("; a DATA_TYPE that starts with \"Encrypt\", capital E, selects scrambled mode");
    send(out, said);
    return true;
}

}  // namespace

int warn_about_likely_mistakes(int out)
{
    // One warning at most for each setting: its written form first, as it explains the rest.
    std::array<bool, kSettingKeys.size()> warned{};
    int warnings = 0;
    for (const Setting setting : kUsedSettings) {
        warned[static_cast<std::size_t>(setting)] = warn_about_written_form(out, setting);
        warnings += warned[static_cast<std::size_t>(setting)] ? 1 : 0;
    }
    const auto unless_warned = [&](Setting setting, bool (*check)(int)) {
        if (!warned[static_cast<std::size_t>(setting)] && check(out))
            ++warnings;
    };
    unless_warned(Setting::script_name, warn_about_script_name);
    unless_warned(Setting::server, warn_about_server);
    // A DATA_TYPE in quotes is the reason for plain mode, and has had its warning.
    if (!warned[static_cast<std::size_t>(Setting::data_type)])
        unless_warned(Setting::data_key, warn_about_unused_key);
    return warnings;
}
