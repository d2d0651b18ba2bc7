// Reads zone files by their layout (RFC 8536) with pread, checking every count against the
// file's size first, so a truncated or hostile file can make no read go astray.
#include "clock/zone_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "base/text.h"

namespace {

constexpr std::int64_t kHeaderSize = 44;
constexpr std::size_t kTypeSize = 6;
constexpr std::uint32_t kMaxTypes = 256;  // a transition names its type in one byte
// Real footers are a few dozen characters; a longer one is not read.
constexpr std::size_t kMaxFooter = 128;

struct Counts {
    std::uint32_t utc_local = 0;  // isutcnt
    std::uint32_t std_wall = 0;   // isstdcnt
    std::uint32_t leaps = 0;
    std::uint32_t times = 0;
    std::uint32_t types = 0;
    std::uint32_t chars = 0;
};

std::uint32_t be32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::uint64_t be64(const unsigned char* p) { return static_cast<std::uint64_t>(be32(p)) << 32 | be32(p + 4); }

// The bytes of a data block whose times take time_size bytes; 64 bits cannot overflow here.
std::int64_t block_size(const Counts& c, std::uint32_t time_size)
{
    return static_cast<std::int64_t>(std::uint64_t{c.times} * (time_size + 1) + std::uint64_t{c.types} * kTypeSize +
                                     c.chars + std::uint64_t{c.leaps} * (time_size + 4) + c.std_wall + c.utc_local);
}

// Checks the magic and takes the counts of the header in buf.
bool parse_header(const unsigned char* buf, Counts& out)
{
    if (be32(buf) != 0x545a6966)  // "TZif"
        return false;
    out = {be32(buf + 20), be32(buf + 24), be32(buf + 28), be32(buf + 32), be32(buf + 36), be32(buf + 40)};
    return out.types >= 1 && out.types <= kMaxTypes;
}

bool read_at(int fd, std::int64_t at, unsigned char* buf, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, buf + done, n - done, static_cast<off_t>(at + static_cast<std::int64_t>(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool read_header(int fd, std::int64_t at, Counts& out)
{
    std::array<unsigned char, kHeaderSize> header;
    // Version 2 or later ('2', '3', ...): version 1 files, long superseded, have no 64-bit part.
    return read_at(fd, at, header.data(), header.size()) && header[4] >= '2' && parse_header(header.data(), out);
}

}  // namespace

bool ZoneFile::open(const char* path)
{
    // Non-blocking, so a FIFO given as the zone cannot hold the daemon; it is refused below.
    fd_ = UniqueFd{::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    struct stat st {};
    if (!fd_ || ::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const std::int64_t size = st.st_size;
    Counts counts;
    // The 32-bit block after the first header is skipped by its counts.
    if (size < kHeaderSize || !read_header(fd_.get(), 0, counts))
        return false;
    const std::int64_t second = kHeaderSize + block_size(counts, 4);
    if (second > size - kHeaderSize || !read_header(fd_.get(), second, counts))
        return false;
    times_ = second + kHeaderSize;
    const std::int64_t end = times_ + block_size(counts, 8);
    if (end > size)
        return false;
    time_count_ = counts.times;
    type_count_ = counts.types;
    indices_ = times_ + std::int64_t{time_count_} * 8;
    types_ = indices_ + time_count_;
    read_footer(end, size);
    return true;
}

// "\n<rule>\n" right after the data; anything else leaves the file without a rule.
void ZoneFile::read_footer(std::int64_t at, std::int64_t size)
{
    std::array<unsigned char, kMaxFooter> buf;
    const std::size_t n = size - at < static_cast<std::int64_t>(buf.size()) ? static_cast<std::size_t>(size - at) : buf.size();
    if (n < 2 || !read_at(fd_.get(), at, buf.data(), n) || buf[0] != '\n')
        return;
    const std::string_view text(reinterpret_cast<const char*>(buf.data()) + 1, n - 1);
    const std::size_t close = text.find('\n');
    if (close != std::string_view::npos && close > 0)
        has_rule_ = parse_zone_rule(part(text, 0, close), rule_);
}

bool ZoneFile::read_time(std::uint32_t index, std::int64_t& out) const
{
    std::array<unsigned char, 8> buf;
    if (!read_at(fd_.get(), times_ + std::int64_t{index} * 8, buf.data(), buf.size()))
        return false;
    out = static_cast<std::int64_t>(be64(buf.data()));
    return true;
}

bool ZoneFile::read_type(std::uint32_t type, LocalOffset& out) const
{
    std::array<unsigned char, kTypeSize> buf;
    if (type >= type_count_ || !read_at(fd_.get(), types_ + std::int64_t{type} * kTypeSize, buf.data(), buf.size()))
        return false;
    out.seconds = static_cast<std::int32_t>(be32(buf.data()));
    out.dst = buf[4] != 0;
    return out.seconds >= -kMaxZoneOffset && out.seconds <= kMaxZoneOffset;
}

// Binary search by pread: a few small reads instead of the whole table in memory.
bool ZoneFile::last_transition(std::int64_t t, std::int64_t& index) const
{
    std::uint32_t low = 0;
    std::uint32_t high = time_count_;
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        std::int64_t at = 0;
        if (!read_time(middle, at))
            return false;
        if (at <= t)
            low = middle + 1;
        else
            high = middle;
    }
    index = std::int64_t{low} - 1;
    return true;
}

bool ZoneFile::first_standard_type(std::uint32_t& type) const
{
    for (type = 0; type < type_count_; ++type) {
        LocalOffset offset{};
        if (!read_type(type, offset))
            return false;
        if (!offset.dst)
            return true;
    }
    type = 0;
    return true;
}

LocalOffset ZoneFile::offset_at(std::int64_t t) const
{
    std::int64_t index = 0;
    if (!fd_ || !last_transition(t, index))
        return {};
    if (index == std::int64_t{time_count_} - 1 && has_rule_)
        return rule_offset(rule_, t);
    std::uint32_t type = 0;
    std::array<unsigned char, 1> type_index;
    if (index < 0 ? !first_standard_type(type) : !read_at(fd_.get(), indices_ + index, type_index.data(), 1))
        return {};
    if (index >= 0)
        type = type_index[0];
    LocalOffset offset{};
    return read_type(type, offset) ? offset : LocalOffset{};
}

std::size_t ZoneFile::offsets(std::span<std::int32_t> out) const
{
    std::size_t count = 0;
    const auto add = [&](std::int32_t offset) {
        for (std::size_t i = 0; i < count; ++i) {
            if (out[i] == offset)
                return;
        }
        if (count < out.size())
            out[count++] = offset;
    };
    for (std::uint32_t type = 0; fd_ && type < type_count_; ++type) {
        LocalOffset offset{};
        if (read_type(type, offset))
            add(offset.seconds);
    }
    if (has_rule_) {
        add(rule_.standard.seconds);
        add(rule_.daylight.seconds);
    }
    return count;
}
