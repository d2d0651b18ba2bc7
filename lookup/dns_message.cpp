#include "lookup/dns_message.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxName = 255;
constexpr std::size_t kMaxLabel = 63;
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeCname = 5;
constexpr std::uint16_t kClassIn = 1;
constexpr unsigned kResponse = 0x8000;
constexpr unsigned kTruncated = 0x0200;
constexpr unsigned kRecursionDesired = 0x0100;
constexpr unsigned kRcodeMask = 0x000f;
constexpr unsigned kNoError = 0;
constexpr unsigned kServerFailure = 2;
constexpr unsigned kNameError = 3;

// A name as labels, each after its length byte, up to the empty one; letters in lower case
// so that names compare byte for byte.
struct Name {
    std::array<unsigned char, kMaxName> bytes{};
    std::size_t size = 0;

    bool operator==(const Name& other) const
    {
        return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size),
                          other.bytes.begin(), other.bytes.begin() + static_cast<std::ptrdiff_t>(other.size));
    }
};

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// The message from at on, and a reader that fails instead of reading past its end.
struct Reader {
    std::span<const unsigned char> message;
    std::size_t at = 0;

    bool u16(std::uint16_t& value)
    {
        if (message.size() - at < 2)
            return false;
        value = static_cast<std::uint16_t>(message[at] << 8 | message[at + 1]);
        at += 2;
        return true;
    }
    bool skip(std::size_t count)
    {
        if (message.size() - at < count)
            return false;
        at += count;
        return true;
    }

    // Reads a name, following compression pointers. Each pointer must lead back before the
    // pointer itself, so pointers cannot loop; the name, expanded, must fit 255 bytes.
    bool name(Name& out)
    {
        out.size = 0;
        std::size_t p = at;
        bool jumped = false;
        for (;;) {
            if (p >= message.size())
                return false;
            const unsigned char length = message[p];
            if ((length & 0xc0) == 0xc0) {
                if (p + 1 >= message.size())
                    return false;
                const std::size_t target = (length & 0x3fu) << 8 | message[p + 1];
                if (target >= p)
                    return false;
                if (!jumped)
                    at = p + 2;
                jumped = true;
                p = target;
                continue;
            }
            if (length > kMaxLabel || p + 1 + length > message.size() || out.size + 1 + length > kMaxName)
                return false;
            out.bytes[out.size++] = length;
            for (std::size_t i = 1; i <= length; ++i)
                out.bytes[out.size++] = lower(message[p + i]);
            p += 1 + length;
            if (length == 0) {
                if (!jumped)
                    at = p;
                return true;
            }
        }
    }
};

bool put_labels(std::span<unsigned char> out, std::size_t& at, std::string_view text)
{
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    while (!text.empty()) {
        const std::size_t length = std::min(text.find('.'), text.size());
        if (length == 0 || length > kMaxLabel || at + 1 + length > out.size())
            return false;
        out[at++] = static_cast<unsigned char>(length);
        std::memcpy(out.data() + at, text.data(), length);
        at += length;
        text.remove_prefix(std::min(length + 1, text.size()));
    }
    return true;
}

}  // namespace

std::size_t build_query(std::span<unsigned char> out, std::string_view name, std::string_view domain,
                        std::uint16_t id)
{
    // id, flags, one question, no records.
    const std::array<unsigned char, kHeaderSize> header{
        static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id), kRecursionDesired >> 8, 0, 0, 1};
    if (out.size() < kHeaderSize)
        return 0;
    std::copy(header.begin(), header.end(), out.begin());
    std::size_t at = kHeaderSize;
    // A name of no label at all (the root) is nothing the daemon could be sent to.
    if (!put_labels(out, at, name) || at == kHeaderSize || !put_labels(out, at, domain))
        return 0;
    // The empty label, type and class.
    const std::array<unsigned char, 5> tail{0, 0, kTypeA, 0, kClassIn};
    if (at + tail.size() > out.size() || at + 1 - kHeaderSize > kMaxName)
        return 0;
    std::copy(tail.begin(), tail.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    return at + tail.size();
}

Reply read_reply(std::span<const unsigned char> reply, std::span<const unsigned char> query, in_addr& address)
{
    Reader in{reply, 0};
    Reader asked{query, 4};  // past id and flags
    std::uint16_t id = 0, flags = 0, questions = 0, answers = 0;
    if (!in.u16(id) || !in.u16(flags) || !in.u16(questions) || !in.u16(answers) || !in.skip(4) ||
        query.size() < 2 || id != (query[0] << 8 | query[1]) || !(flags & kResponse) || questions != 1)
        return Reply::not_ours;
    // The same question: name, type and class.
    Name wanted, name;
    std::uint16_t type = 0, klass = 0, asked_type = 0, asked_class = 0;
    if (!asked.skip(kHeaderSize - 4) || !asked.name(wanted) || !asked.u16(asked_type) || !asked.u16(asked_class) ||
        !in.name(name) || !in.u16(type) || !in.u16(klass) || !(name == wanted) || type != asked_type ||
        klass != asked_class)
        return Reply::not_ours;
    if (flags & kTruncated)
        return Reply::truncated;
    if ((flags & kRcodeMask) == kNameError)
        return Reply::no_address;
    if ((flags & kRcodeMask) == kServerFailure)
        return Reply::servfail;
    if ((flags & kRcodeMask) != kNoError)
        return Reply::server_failed;
    // The records in their order: a CNAME for the name sought makes its target the name
    // sought from then on, as servers list a chain from the name asked for to its end.
    for (std::uint16_t i = 0; i < answers; ++i) {
        std::uint16_t length = 0;
        if (!in.name(name) || !in.u16(type) || !in.u16(klass) || !in.skip(4) || !in.u16(length) ||
            reply.size() - in.at < length)
            return Reply::server_failed;
        const std::size_t data = in.at;
        const bool sought = klass == kClassIn && name == wanted;
        if (sought && type == kTypeCname) {
            Reader target{reply.first(data + length), data};
            if (!target.name(wanted))
                return Reply::server_failed;
        } else if (sought && type == kTypeA && length == sizeof(in_addr)) {
            std::memcpy(&address, reply.data() + data, sizeof(in_addr));
            return Reply::address;
        }
        in.at = data + length;
    }
    return answers > 0 ? Reply::records_only : Reply::no_address;
}
