// The payload scrambler: a repeating-key XOR that both hides and restores a message.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

// Scrambled payloads are handled in windows of this many bytes.
inline constexpr std::size_t kScrambleWindow = 1024;

// XORs the data of source (everything up to its last non-zero byte) with the key's
// characters, repeating the key from the first byte, into destination. Writes nothing else.
// Returns the number of bytes produced; an empty key produces nothing.
std::size_t MakeString(std::span<const unsigned char, kScrambleWindow> source, std::string_view md5,
                       std::span<unsigned char, kScrambleWindow> destination);
