// string_view slicing for code built without exceptions.
#pragma once
#include <algorithm>
#include <string_view>

// The characters of text from pos, at most n of them; empty past the end. Unlike
// string_view::substr it cannot throw, so it pulls no exception support into the daemon.
constexpr std::string_view part(std::string_view text, std::size_t pos, std::size_t n = std::string_view::npos)
{
    if (pos >= text.size())
        return {};
    return {text.data() + pos, std::min(n, text.size() - pos)};
}
