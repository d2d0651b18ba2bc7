// Lays a message's parts out in its own buffer and writes it whole.
#include "base/message.h"

#include "base/error_text.h"

Message::Message() : out_{buf_} {}

int Message::send(int fd) const { return write_message(fd, out_); }

void Message::put(std::string_view s) { out_.text(s); }
void Message::put(const char* s) { out_.text(s); }
void Message::put(const TextOut& t) { out_.text(t.view()); }
void Message::put(ErrorText e) { put_error(out_, e.error); }
void Message::put(Octal o) { out_.digits(o.value, 8, o.min_digits); }
void Message::put(long long n) { out_.number(n); }
void Message::put(unsigned long long n) { out_.digits(n, 10); }
