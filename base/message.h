// One message for the terminal: text, numbers and a system error's text laid out in a
// fixed buffer and written whole with write_message, as every start-up message and
// warning is said.
#pragma once
#include <array>
#include <concepts>
#include <cstddef>
#include <string_view>

#include "base/text_out.h"

// The text of an errno value, as a part of a message.
struct ErrorText {
    int error;
};

// A number in base 8 with at least min_digits digits: a file's mode.
struct Octal {
    unsigned long long value;
    std::size_t min_digits;
};

// A message being laid out in its own buffer. Parts a caller's function writes go through
// out(); the message is written once, by send.
class Message {
public:
    Message();
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    [[nodiscard]] TextOut& out() { return out_; }

    template <class... Parts>
    Message& add(const Parts&... parts)
    {
        (put(parts), ...);
        return *this;
    }

    // Writes the message to fd; one that did not fit ends in "...\n" (write_message).
    int send(int fd) const;

private:
    void put(std::string_view s);
    void put(const char* s);
    void put(const TextOut& t);
    void put(ErrorText e);
    void put(Octal o);
    void put(long long n);
    void put(unsigned long long n);
    template <std::integral N>
        requires(!std::same_as<N, char> && !std::same_as<N, bool>)
    void put(N n)
    {
        if constexpr (std::signed_integral<N>)
            put(static_cast<long long>(n));
        else
            put(static_cast<unsigned long long>(n));
    }

    std::array<char, kMessageSize> buf_{};
    TextOut out_;
};

// Says the parts on fd as one message.
template <class... Parts>
void say(int fd, const Parts&... parts)
{
    Message message;
    (void)message.add(parts...).send(fd);
}
