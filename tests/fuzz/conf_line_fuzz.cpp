// Feeds arbitrary lines, as one read of the configuration file delivers them, to the line reader.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/conf_reader.h"
#include "config/settings.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::array<char, kConfLineSize> line{};
    std::memcpy(line.data(), data, size < kConfLineSize - 1 ? size : kConfLineSize - 1);
    (void)read_conf_line(line.data(), 1);
    for (const SettingKey& key : kSettingKeys) {
        if (*key.value != nullptr)
            check(std::strlen(*key.value) < kConfLineSize);
    }
    clear_settings();
    return 0;
}
