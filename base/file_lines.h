// Reads small text files (the hosts file, resolv.conf) line by line through a fixed buffer,
// without the C library's stdio or allocator, and splits lines into words.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

#include "base/unique_fd.h"

class FileLines {
public:
    // A file that cannot be opened reads as empty.
    explicit FileLines(const char* path);

    // The next line, without its newline; false at the end of the file or on a read error.
    // A line longer than the buffer is skipped whole: a part of it could mean something else.
    [[nodiscard]] bool next(std::string_view& line);

private:
    // Reads more after the bytes kept; false at the end of the file or on an error.
    [[nodiscard]] bool fill();

    UniqueFd fd_;
    std::array<char, 512> buffer_{};
    std::size_t start_ = 0;  // the unread bytes are [start_, end_)
    std::size_t end_ = 0;
    bool skipping_ = false;  // inside a line too long for the buffer
};

// The first word of text (words are separated by spaces and tabs), which is taken off text;
// empty when there is none.
[[nodiscard]] std::string_view next_word(std::string_view& text);

// ASCII names compared as the resolver does: letters of either case are the same.
[[nodiscard]] bool same_name(std::string_view a, std::string_view b);
