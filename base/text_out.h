// Text laid out in a fixed buffer and written whole to a descriptor, in place of stdio's
// formatting: the daemon needs strings and whole numbers, nothing else.
#pragma once
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

// A message to the terminal holds a path and a few words around it.
inline constexpr std::size_t kMessageSize = 4352;

// Appends to a caller's buffer and keeps it zero-terminated. Whatever does not fit is
// dropped and marks the text as cut, so a caller can refuse to use a partial text.
class TextOut {
public:
    explicit TextOut(std::span<char> buf) : buf_(buf)
    {
        if (!buf_.empty())
            buf_[0] = '\0';
    }

    TextOut& text(std::string_view s);
    TextOut& text(const char* s) { return text(std::string_view{s != nullptr ? s : ""}); }
    // A decimal number as printf's "%*.*d" lays it out: at least min_digits digits (zeros
    // in front), then blanks in front up to width characters in all, the sign included.
    TextOut& number(long long value, std::size_t min_digits = 1, std::size_t width = 0);
    // An unsigned number in base 8, 10 or 16 (lowercase), at least min_digits digits.
    TextOut& digits(unsigned long long value, unsigned base, std::size_t min_digits = 1);

    [[nodiscard]] bool cut() const { return cut_; }
    [[nodiscard]] std::string_view view() const { return {buf_.data(), size_}; }
    [[nodiscard]] const char* c_str() const { return buf_.empty() ? "" : buf_.data(); }

private:
    TextOut& put(char c, std::size_t times);

    std::span<char> buf_;
    std::size_t size_ = 0;
    bool cut_ = false;
};

// Writes all of text to fd, going on after a partial write or an interruption. A negative
// fd writes nothing. Standard error gets each write within 0.1 s or not at all, as records
// do (writev_within). Returns 0 when everything was written (or nothing was asked), 1 if not.
[[nodiscard]] int write_text(int fd, std::string_view text);

// Writes a finished message; one that did not fit its buffer is written as far as it goes,
// with "...\n" in place of its end, so it still ends its line. On a standard stream that
// leads to the journal each line is led by its priority: warning for "ddnsd: warning:",
// error for anything else on standard error, info on standard output.
int write_message(int fd, const TextOut& message);
