// Scrambles and restores payloads with the key shared with the update server.
#include "update/scrambler.h"

std::size_t MakeString(std::span<const unsigned char, kScrambleWindow> source, std::string_view md5,
                       std::span<unsigned char, kScrambleWindow> destination)
{
    if (md5.empty())
        return 0;
    // Trailing zeros cannot be told from the window's padding, so the data ends at the
    // last non-zero byte.
    std::size_t length = source.size();
    while (length > 0 && source[length - 1] == 0)
        --length;
    for (std::size_t k = 0; k < length; ++k)
        destination[k] = static_cast<unsigned char>(source[k] ^ static_cast<unsigned char>(md5[k % md5.size()]));
    return length;
}
