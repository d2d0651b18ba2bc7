#include "lookup/resolv_conf.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/unique_fd.h"
#include "lookup/dotted_address.h"
#include "lookup/ipv6_address.h"

namespace {

// The longest text read as a name server: an IPv6 address, a % and an interface's name or
// number. A longer word is no address.
constexpr std::size_t kLongestServer = 64;
constexpr std::size_t kLongestKeyword = 10;  // nameserver
constexpr std::size_t kLongestOption = 9;    // attempts:

// A number as "name:n", clamped to [low, high] (a name server's interface number, with an
// empty name); value is left alone unless word is name with a number.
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


// atoi's number, one byte at a time as glibc's atoi reads it: white space, a sign, digits;
// strtol's value, held at the limits of a long, then as an int.
class AtoiNumber {
public:
    // Takes c; false once c is no longer part of the number.
    bool take(char c)
    {
        if (phase_ == Phase::space && (c == ' ' || (c >= '\t' && c <= '\r')))
            return true;
        if (phase_ == Phase::space && (c == '-' || c == '+')) {
            negative_ = c == '-';
            phase_ = Phase::sign;
            return true;
        }
        if (phase_ != Phase::done && c >= '0' && c <= '9') {
            phase_ = Phase::digits;
            const auto digit = static_cast<unsigned long>(c - '0');
            constexpr unsigned long kMost = std::numeric_limits<unsigned long>::max();
            magnitude_ = magnitude_ > (kMost - digit) / 10 ? kMost : magnitude_ * 10 + digit;
            return true;
        }
        phase_ = Phase::done;
        return false;
    }

    [[nodiscard]] int value() const
    {
        constexpr auto kLongMost = static_cast<unsigned long>(std::numeric_limits<long>::max());
        const long n = !negative_           ? static_cast<long>(std::min(magnitude_, kLongMost))
                       : magnitude_ > kLongMost ? std::numeric_limits<long>::min()
                                                : -static_cast<long>(magnitude_);
        return static_cast<int>(n);  // modulo 2^32 where a long is wider, as atoi's cast
    }

private:
    enum class Phase { space, sign, digits, done };
    Phase phase_ = Phase::space;
    bool negative_ = false;
    unsigned long magnitude_ = 0;
};

// resolv.conf read byte by byte, so that a line of any length is read whole, as glibc reads
// it. A keyword counts when a space or a tab follows it; words after it are split at spaces
// and tabs only.
class ConfReader {
public:
    explicit ConfReader(ResolverConfig& config) : config_(config) {}

    void take(char c)
    {
        if (c == '\n') {
            end_line();
            return;
        }
        if (cut_)
            return;
        if (c == '\0') {  // the C library's line ends at a NUL
            end_word();
            end_number();
            cut_ = true;
            return;
        }
        if (keyword_ == Keyword::reading) {
            take_keyword(c);
            return;
        }
        if (number_target_ != nullptr && !number_.take(c))
            end_number();
        if (c == ' ' || c == '\t')
            end_word();
        else
            take_word(c);
    }

    void end_line()
    {
        end_word();
        end_number();
        keyword_ = Keyword::reading;
        key_length_ = 0;
        words_ = 0;
        cut_ = false;
    }

private:
    enum class Keyword { reading, nameserver, search, domain, options, other };

    void take_keyword(char c)
    {
        if (c != ' ' && c != '\t') {
            if (key_length_ < key_.size())
                key_[key_length_] = c;
            ++key_length_;
            return;
        }
        const std::string_view key(key_.data(), key_length_ <= key_.size() ? key_length_ : 0);
        keyword_ = key == "nameserver" ? Keyword::nameserver
                   : key == "search"   ? Keyword::search
                   : key == "domain"   ? Keyword::domain
                   : key == "options"  ? Keyword::options
                                       : Keyword::other;
    }

    // One byte of a word after the keyword.
    void take_word(char c)
    {
        const bool first = word_length_ == 0;
        if (first)
            ++words_;
        ++word_length_;
        if (keyword_ == Keyword::nameserver && words_ == 1 && word_length_ <= server_.size())
            server_[word_length_ - 1] = c;
        else if (keyword_ == Keyword::search || (keyword_ == Keyword::domain && words_ == 1))
            add_to_search(c, first);
        else if (keyword_ == Keyword::options)
            take_option(c);
    }

    void end_word()
    {
        if (word_length_ == 0)
            return;
        if (keyword_ == Keyword::nameserver && words_ == 1 && word_length_ <= server_.size() &&
            config_.server_count < config_.servers.size() &&
            read_server(std::string_view(server_.data(), word_length_), config_.servers[config_.server_count]))
            ++config_.server_count;
        word_length_ = 0;
    }

    // A search line's first word replaces the domains of any earlier search or domain line;
    // a domain that no longer fits is left out, with those after it.
    void add_to_search(char c, bool word_begins)
    {
        if (word_begins && words_ == 1) {
            config_.search_length = 0;
            full_ = false;
        }
        if (full_ || word_length_ > kLongestDomain)
            return;
        if (word_begins)
            domain_start_ = config_.search_length;
        const bool gap = word_begins && config_.search_length != 0;
        if (config_.search.size() - config_.search_length < (gap ? 2u : 1u)) {
            config_.search_length = domain_start_;
            full_ = true;
            return;
        }
        if (gap)
            config_.search[config_.search_length++] = ' ';
        config_.search[config_.search_length++] = c;
    }

    // An option is known by how its word begins, as glibc knows it; a number option's number
    // starts right after its colon.
    void take_option(char c)
    {
        if (word_length_ > kLongestOption)
            return;
        option_[word_length_ - 1] = c;
        const std::string_view word(option_.data(), word_length_);
        int* target = word == "ndots:"      ? &config_.ndots
                      : word == "timeout:"  ? &config_.timeout
                      : word == "attempts:" ? &config_.attempts
                                            : nullptr;
        if (target != nullptr) {
            number_ = AtoiNumber{};
            number_target_ = target;
        }
        config_.use_vc = config_.use_vc || word == "use-vc";
    }

    // The value as glibc keeps it: ndots in four bits, at most 15; timeout at most 30, and
    // below 1 waited as 1; attempts at most 5 and at least 1 (glibc would ask no server).
    void end_number()
    {
        if (number_target_ == nullptr)
            return;
        const int n = number_.value();
        if (number_target_ == &config_.ndots)
            config_.ndots = n > 15 ? 15 : static_cast<int>(static_cast<unsigned>(n) & 15u);
        else if (number_target_ == &config_.timeout)
            config_.timeout = std::clamp(n, 1, 30);
        else
            config_.attempts = std::clamp(n, 1, 5);
        number_target_ = nullptr;
    }

    ResolverConfig& config_;
    Keyword keyword_ = Keyword::reading;
    std::array<char, kLongestKeyword> key_{};
    std::size_t key_length_ = 0;  // past key_'s size when too long for a keyword
    bool cut_ = false;            // past a NUL on this line
    std::size_t words_ = 0;       // words after the keyword begun on this line
    std::size_t word_length_ = 0; // of the word being read; 0 between words
    std::array<char, kLongestServer> server_{};
    std::array<char, kLongestOption> option_{};
    std::size_t domain_start_ = 0;  // where the domain being read (and its space) begins
    bool full_ = false;             // the search list took no more of this line
    AtoiNumber number_;
    int* number_target_ = nullptr;  // the option whose number is being read
};

}  // namespace

ResolverConfig read_resolv_conf(const char* path)
{
    ResolverConfig config;
    ConfReader reader(config);
    const UniqueFd fd{::open(path, O_RDONLY | O_CLOEXEC)};
    std::array<char, 512> chunk{};
    for (ssize_t n = 0; fd;) {
        n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // an error ends the file as its end does
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
            reader.take(chunk[i]);
    }
    reader.end_line();  // the last line, even without its newline
    if (config.search_length == 0) {
        // The host name's own domain, as the C library takes it when the file names none.
        std::array<char, 256> host{};
        if (::gethostname(host.data(), host.size() - 1) == 0) {
            const std::string_view name(host.data());
            const std::size_t dot = name.find('.');
            const std::string_view domain =
                dot == std::string_view::npos ? std::string_view{} : std::string_view(host.data() + dot + 1);
            std::copy(domain.begin(), domain.end(), config.search.begin());
            config.search_length = domain.size();
        }
    }
    if (config.server_count == 0) {
        const in_addr loopback{htonl(INADDR_LOOPBACK)};
        std::memcpy(config.servers[0].bytes.data(), &loopback, sizeof loopback);
        config.server_count = 1;
    }
    return config;
}

std::string_view next_domain(std::string_view& domains)
{
    const std::size_t begin = std::min(domains.find_first_not_of(' '), domains.size());
    domains.remove_prefix(begin);
    const std::size_t length = std::min(domains.find(' '), domains.size());
    const std::string_view domain(domains.data(), length);
    domains.remove_prefix(length);
    return domain;
}
