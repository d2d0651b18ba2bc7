// Reads a user namespace's id maps, to tell which ids a process in it can take at all.
#include "fence/id_map.h"

#include <charconv>
#include <string_view>

#include "base/file_lines.h"

namespace {

struct Range {
    unsigned long long first = 0;
    unsigned long long count = 0;
};

bool number(std::string_view text, unsigned long long& out)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return !text.empty() && ec == std::errc{} && ptr == end;
}

// The inside range of one line of a map; false for a line that is not one.
bool range_of(std::string_view line, Range& out)
{
    const std::string_view inside = next_word(line);
    (void)next_word(line);  // where the range lies outside: not this namespace's business
    const std::string_view count = next_word(line);
    return number(inside, out.first) && number(count, out.count);
}

// Calls holds(range) for each range of the map; true if the map could be read at all.
template <typename Holds>
bool each_range(const char* map_path, Holds holds)
{
    FileLines lines{map_path};
    bool any = false;
    for (std::string_view line; lines.next(line);) {
        Range range;
        if (!range_of(line, range))
            continue;
        any = true;
        if (holds(range))
            break;
    }
    return any;
}

}  // namespace

bool id_is_mapped(const char* map_path, unsigned id)
{
    bool held = false;
    const bool read = each_range(map_path, [&](const Range& r) {
        held = id >= r.first && id - r.first < r.count;
        return held;
    });
    return held || !read;
}

bool maps_more_than_root(const char* map_path)
{
    bool more = false;
    const bool read = each_range(map_path, [&](const Range& r) {
        more = r.count > 1 || (r.count == 1 && r.first != 0);
        return more;
    });
    return more || !read;
}
