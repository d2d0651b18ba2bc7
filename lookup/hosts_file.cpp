#include "lookup/hosts_file.h"

#include "lookup/dotted_address.h"
#include "base/file_lines.h"

bool find_in_hosts(const char* path, std::string_view name, in_addr& address)
{
    FileLines lines(path);
    std::string_view line;
    while (lines.next(line)) {
        line = line.substr(0, line.find('#'));
        in_addr found{};
        if (!parse_dotted(next_word(line), found))
            continue;  // IPv6, or no address at all
        for (std::string_view word = next_word(line); !word.empty(); word = next_word(line)) {
            if (same_name(word, name)) {
                address = found;
                return true;
            }
        }
    }
    return false;
}
