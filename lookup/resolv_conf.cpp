#include "lookup/resolv_conf.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/file_lines.h"
#include "base/unique_fd.h"
#include "lookup/dotted_address.h"
#include "lookup/ipv6_address.h"

namespace {

// An option's value as "name:n", clamped to [low, high]; value is left alone unless word
// is this option with a number.
void read_option(std::string_view word, std::string_view name, int low, int high, int& value)
{
    if (word.size() <= name.size() || std::string_view(word.data(), name.size()) != name)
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

// The index of the interface called name, or 0: if_nametoindex's own request, without its
// strncpy, which brings musl's stpncpy along (some 230 bytes) for a name that fits.
unsigned interface_index(const std::array<char, IF_NAMESIZE>& name)
{
    ifreq request{};
    static_assert(sizeof request.ifr_name == IF_NAMESIZE);
    std::memcpy(request.ifr_name, name.data(), name.size());
    const UniqueFd fd{::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (!fd || ::ioctl(fd.get(), SIOCGIFINDEX, &request) < 0)
        return 0;
    return static_cast<unsigned>(request.ifr_ifindex);
}

// A name server's address: IPv4 in any form inet_aton reads, else IPv6, whose text after
// a % names its interface (a name or a number; an unknown one leaves no interface).
bool read_server(std::string_view text, NameServer& server)
{
    in_addr v4{};
    if (parse_dotted(text, v4)) {
        server.family = AF_INET;
        std::memcpy(server.bytes.data(), &v4, sizeof v4);
        return true;
    }
    const std::size_t percent = std::min(text.find('%'), text.size());
    if (!parse_ipv6(text.substr(0, percent), server.bytes))
        return false;
    server.family = AF_INET6;
    std::string_view interface = text;
    interface.remove_prefix(std::min(percent + 1, text.size()));
    std::array<char, IF_NAMESIZE> name{};
    if (!interface.empty() && interface.size() < name.size()) {
        std::copy(interface.begin(), interface.end(), name.begin());
        server.scope = interface_index(name);
        int number = 0;
        read_option(interface, "", 0, 99999999, number);
        if (server.scope == 0)
            server.scope = static_cast<std::uint32_t>(number);
    }
    return true;
}

}  // namespace

ResolverConfig read_resolv_conf(const char* path)
{
    ResolverConfig config;
    bool searched = false;  // a search or domain line was read
    FileLines lines(path);
    std::string_view line;
    while (lines.next(line)) {
        // The keyword must stand in the first column: an indented line is not read.
        if (line.empty() || line[0] == ' ' || line[0] == '\t')
            continue;
        const std::string_view keyword = next_word(line);
        if (keyword == "nameserver") {
            if (config.server_count < config.servers.size() &&
                read_server(next_word(line), config.servers[config.server_count]))
                ++config.server_count;
        } else if (keyword == "search" || keyword == "domain") {
            set_search(config, line);
            searched = true;
        } else if (keyword == "options") {
            for (std::string_view word = next_word(line); !word.empty(); word = next_word(line)) {
                read_option(word, "timeout:", 1, 30, config.timeout);
                read_option(word, "attempts:", 1, 5, config.attempts);
                read_option(word, "ndots:", 0, 15, config.ndots);
                config.use_vc = config.use_vc || word == "use-vc";
            }
        }
    }
    if (!searched) {
        // The host name's own domain, as the C library takes it when the file names none.
        std::array<char, 256> host{};
        if (::gethostname(host.data(), host.size() - 1) == 0) {
            const std::string_view name(host.data());
            const std::size_t dot = name.find('.');
            if (dot != std::string_view::npos)
                set_search(config, std::string_view(host.data() + dot + 1));
        }
    }
    if (config.server_count == 0) {
        const in_addr loopback{htonl(INADDR_LOOPBACK)};
        std::memcpy(config.servers[0].bytes.data(), &loopback, sizeof loopback);
        config.server_count = 1;
    }
    return config;
}
