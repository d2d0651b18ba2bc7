#include "base/file_lines.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

FileLines::FileLines(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}

bool FileLines::fill()
{
    if (!fd_)
        return false;
    // The unread part moves to the front, so a line always starts at the buffer's start.
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer_.data() + end_, buffer_.size() - end_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fd_.reset();  // an error ends the file as its end does
            return false;
        }
        end_ += static_cast<std::size_t>(n);
        return true;
    }
}

bool FileLines::next(std::string_view& line)
{
    for (;;) {
        const char* from = buffer_.data() + start_;
        const auto* newline = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
        if (newline != nullptr) {
            line = std::string_view(from, static_cast<std::size_t>(newline - from));
            start_ += line.size() + 1;
            if (!std::exchange(skipping_, false))
                return true;
            continue;  // the end of a line too long: dropped
        }
        if (start_ == 0 && end_ == buffer_.size()) {
            skipping_ = true;  // no newline in a full buffer: drop what is there
            end_ = 0;
        }
        if (!fill()) {
            // A last line without its newline still counts, unless it was too long.
            line = std::string_view(buffer_.data() + start_, end_ - start_);
            start_ = end_;
            return !line.empty() && !std::exchange(skipping_, false);
        }
    }
}

std::string_view next_word(std::string_view& text)
{
    const std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(begin);
    const std::size_t length = std::min(text.find_first_of(" \t\r"), text.size());
    const std::string_view word = text.substr(0, length);
    text.remove_prefix(length);
    return word;
}

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}
