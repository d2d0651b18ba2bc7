// Lays text and numbers out in fixed buffers and writes them with write(2).
#include "base/text_out.h"

#include "base/bounded_write.h"
#include "base/journal_stream.h"
#include "base/signals.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

TextOut& TextOut::text(std::string_view s)
{
    // One byte always stays for the terminating zero.
    const std::size_t room = buf_.empty() ? 0 : buf_.size() - 1 - size_;
    const std::size_t n = s.size() < room ? s.size() : room;
    if (n < s.size())
        cut_ = true;
    if (n > 0)
        std::memcpy(buf_.data() + size_, s.data(), n);
    size_ += n;
    if (!buf_.empty())
        buf_[size_] = '\0';
    return *this;
}

TextOut& TextOut::put(char c, std::size_t times)
{
    for (std::size_t i = 0; i < times; ++i)
        text(std::string_view{&c, 1});
    return *this;
}

TextOut& TextOut::number(long long value, std::size_t min_digits, std::size_t width)
{
    // The magnitude as unsigned, so the most negative value has one too.
    const bool negative = value < 0;
    const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                                  : static_cast<unsigned long long>(value);
    std::array<char, 24> text_digits{};
    TextOut d{text_digits};
    d.digits(magnitude, 10, min_digits);
    const std::size_t length = d.view().size() + (negative ? 1 : 0);
    if (width > length)
        put(' ', width - length);
    if (negative)
        text("-");
    return text(d.view());
}

TextOut& TextOut::digits(unsigned long long value, unsigned base, std::size_t min_digits)
{
    constexpr std::string_view kDigitChars = "0123456789abcdef";
    if (base < 2 || base > kDigitChars.size())
        base = 10;
    std::array<char, 64> reversed{};
    std::size_t n = 0;
    do {
        reversed[n++] = kDigitChars[static_cast<std::size_t>(value % base)];
        value /= base;
    } while (value != 0);
    if (min_digits > n)
        put('0', min_digits - n);
    while (n > 0)
        put(reversed[--n], 1);
    return *this;
}

namespace {

// Standard error may be a pipe nobody reads or a terminal stopped or refusing the daemon:
// a message there waits as long as a record does, never for good.
constexpr int kStderrWaitMs = 100;

ssize_t write_some(int fd, std::string_view text)
{
    if (fd != STDERR_FILENO)
        return ::write(fd, text.data(), text.size());
    iovec part{const_cast<char*>(text.data()), text.size()};
    return writev_within(fd, &part, 1, kStderrWaitMs, kStderrWaitMs);
}

}  // namespace

int write_text(int fd, std::string_view text)
{
    if (fd < 0)
        return 0;
    // Every pass writes at least one byte or gives up, so this ends: a write a terminal
    // refuses (a background job under "stty tostop") fails with EINTR each time it is tried.
    (void)take_terminal_refusal();
    while (!text.empty()) {
        const ssize_t n = write_some(fd, text);
        if (n < 0 && errno == EINTR && !take_terminal_refusal())
            continue;
        if (n <= 0)
            return 1;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

namespace {

// Writes text line by line, each led by the priority the journal reads off it: a warning
// says so at its start; any other message on standard error is an error.
int write_with_priorities(int fd, std::string_view text)
{
    int failed = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line{text.data(), size};
        const Priority priority = line.starts_with("ddnsd: warning:") ? Priority::warning
                                  : fd == STDERR_FILENO               ? Priority::error
                                                                      : Priority::info;
        failed |= write_text(fd, priority_prefix(fd, priority)) | write_text(fd, line);
        text.remove_prefix(size);
    }
    return failed;
}

}  // namespace

int write_message(int fd, const TextOut& message)
{
    if (!message.cut())
        return write_with_priorities(fd, message.view());
    constexpr std::string_view kCutMark = "...\n";
    std::string_view shown = message.view();
    shown.remove_suffix(shown.size() < kCutMark.size() ? shown.size() : kCutMark.size());
    return write_with_priorities(fd, shown) | write_text(fd, kCutMark);
}
