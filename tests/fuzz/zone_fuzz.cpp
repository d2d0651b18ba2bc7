// Feeds arbitrary bytes to the zone readers: as a zone file (through a memory file) and as a
// TZ rule, each asked for the offset at instants from before the epoch to far in the future.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "clock/zone_file.h"
#include "clock/zone_rule.h"

namespace {

constexpr std::int64_t kInstants[] = {
    std::int64_t{-1} << 40, -2208988800, -1, 0, 1, 1774746000, 4102444800, std::int64_t{1} << 40,
};

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void check_offset(LocalOffset offset) { check(offset.seconds >= -kMaxZoneOffset && offset.seconds <= kMaxZoneOffset); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ZoneRule rule;
    if (parse_zone_rule({reinterpret_cast<const char*>(data), size}, rule)) {
        for (const std::int64_t t : kInstants)
            check_offset(rule_offset(rule, t));
    }

    const int fd = ::memfd_create("zone", MFD_CLOEXEC);
    check(fd >= 0);
    check(::write(fd, data, size) == static_cast<ssize_t>(size));
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ZoneFile file;
    if (file.open(path)) {
        for (const std::int64_t t : kInstants)
            check_offset(file.offset_at(t));
    }
    ::close(fd);
    return 0;
}
