#include "lookup/resolv_conf.h"

#include <arpa/inet.h>

#include <algorithm>

#include "lookup/dotted_address.h"
#include "base/file_lines.h"

namespace {

// An option's value as "name:n", clamped to [low, high]; value is left alone unless word
// is this option with a number.
void read_option(std::string_view word, std::string_view name, int low, int high, int& value)
{
    if (word.size() <= name.size() || word.substr(0, name.size()) != name)
        return;
    word.remove_prefix(name.size());
    int n = 0;
    for (const char c : word) {
        if (c < '0' || c > '9')
            return;
        n = std::min(n * 10 + (c - '0'), high);  // clamped as it grows: never overflows
    }
    value = std::max(n, low);
}

// The words of a search or domain line, in place of those of any earlier one; domains that
// no longer fit are left out.
void set_search(ResolverConfig& config, std::string_view words)
{
    config.search_length = 0;
    for (std::string_view word = next_word(words); !word.empty(); word = next_word(words)) {
        const std::size_t gap = config.search_length == 0 ? 0 : 1;
        if (config.search_length + gap + word.size() > config.search.size())
            break;
        if (gap != 0)
            config.search[config.search_length++] = ' ';
        std::copy(word.begin(), word.end(), config.search.begin() + static_cast<std::ptrdiff_t>(config.search_length));
        config.search_length += word.size();
    }
}

}  // namespace

ResolverConfig read_resolv_conf(const char* path)
{
    ResolverConfig config;
    FileLines lines(path);
    std::string_view line;
    while (lines.next(line)) {
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        const std::string_view keyword = next_word(line);
        if (keyword == "nameserver") {
            in_addr server{};
            if (config.server_count < config.servers.size() && parse_dotted(next_word(line), server))
                config.servers[config.server_count++] = server;
        } else if (keyword == "search" || keyword == "domain") {
            set_search(config, line);
        } else if (keyword == "options") {
            for (std::string_view word = next_word(line); !word.empty(); word = next_word(line)) {
                read_option(word, "timeout:", 1, 30, config.timeout);
                read_option(word, "attempts:", 1, 5, config.attempts);
                read_option(word, "ndots:", 0, 15, config.ndots);
            }
        }
    }
    if (config.server_count == 0) {
        config.servers[0].s_addr = htonl(INADDR_LOOPBACK);
        config.server_count = 1;
    }
    return config;
}
