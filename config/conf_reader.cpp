// Reads /etc/ddns.conf once at start-up into the settings the update client uses.
#include "config/conf_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>

#include "config/settings.h"
#include "base/message.h"
#include "base/text.h"
#include "base/unique_fd.h"

const char* conf_path = kConfPath;

namespace {

// The POSIX locale's classes, spelled out so no locale setting can change them.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return is_blank(c) || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// One line on standard error for a bad line: what is wrong, where, and the name it starts
// with. The rest of the line stays out of it: a mistyped password key must not put the
// password on the terminal or in the journal.
void report_line(const char* what, unsigned line_number, std::string_view name)
{
    constexpr std::size_t kShownName = 64;
    Message message;
    message.add(what, " at line ", line_number);
    if (!name.empty())
        message.add(" (", part(name, 0, kShownName), ")");
    (void)message.add(" : line ignored\n").send(STDERR_FILENO);
}

// "ddnsd: cannot open FILE: " or "ddnsd: cannot read FILE: ", then why, on standard error.
void report_file(const char* verb, const char* path, std::string_view why, int error)
{
    if (why.empty())
        say(STDERR_FILENO, "ddnsd: cannot ", verb, " ", path, ": ", ErrorText{error}, "\n");
    else
        say(STDERR_FILENO, "ddnsd: cannot ", verb, " ", path, ": ", why, "\n");
}

// Hands out the file's bytes one at a time from a fixed buffer, as getc would.
class ByteReader {
public:
    explicit ByteReader(int fd) : fd_(fd) {}

    // The next byte, or -1 at the end of the file or after a failed read.
    int next()
    {
        if (pos_ == len_) {
            if (error_ != 0)
                return -1;
            const ssize_t got = ::read(fd_, buf_.data(), buf_.size());
            if (got < 0)
                error_ = errno;
            if (got <= 0)
                return -1;
            pos_ = 0;
            len_ = static_cast<std::size_t>(got);
        }
        return static_cast<unsigned char>(buf_[pos_++]);
    }

    // The errno of a read that failed, 0 if none did.
    [[nodiscard]] int error() const { return error_; }

private:
    int fd_;
    std::array<char, 1024> buf_{};
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    int error_ = 0;
};

// The name a line starts with, after its leading blanks.
std::string_view name_of(char* line)
{
    char* cursor = line;
    const std::size_t len = get_word(&cursor);
    return {cursor, len};
}

enum class LineRead { line, too_long, end };

// Reads one line, without its newline, into line (zero-terminated). A line that does not fit
// is read to its end and reported as too long, with its first part in line. budget counts
// down the bytes the file may still hold.
LineRead read_line(ByteReader& file, std::span<char> line, long& budget)
{
    std::size_t len = 0;
    bool too_long = false;
    int c = 0;
    while ((c = file.next()) != -1 && c != '\n') {
        if (--budget < 0)
            return LineRead::end;
        if (len + 1 < line.size())
            line[len++] = static_cast<char>(c);
        else
            too_long = true;
    }
    line[len] = '\0';
    if (c == -1 && len == 0 && !too_long)
        return LineRead::end;
    if (c == '\n')
        --budget;
    return too_long ? LineRead::too_long : LineRead::line;
}

bool is_comment(const char* line)
{
    while (is_blank(*line))
        ++line;
    return *line == '#';
}

// Opens path for reading only if it is a regular file of sane size. O_NONBLOCK keeps a FIFO
// put in its place from holding the start command; a device such as /dev/zero would never end.
UniqueFd open_conf(const char* path)
{
    UniqueFd fd{::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (!fd) {
        report_file("open", path, {}, errno);
        return fd;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        report_file("read", path, {}, errno);
    else if (!S_ISREG(st.st_mode))
        report_file("read", path, "not a regular file", 0);
    else if (st.st_size > kConfMaxBytes)
        report_file("read", path, "larger than 65536 bytes", 0);
    else
        return fd;
    return UniqueFd{};
}

// The first key that name equals or begins, or null.
const SettingKey* find_key(std::string_view name)
{
    for (const SettingKey& key : kSettingKeys) {
        if (!name.empty() && key.name.starts_with(name))
            return &key;
    }
    return nullptr;
}

char* skip_separator(char* cursor)
{
    while (is_space(*cursor))
        ++cursor;
    if (*cursor == '=')
        ++cursor;
    while (is_space(*cursor))
        ++cursor;
    return cursor;
}

}  // namespace

std::size_t remove_blanks(char* line)
{
    std::size_t len = std::strlen(line);
    while (len > 0 && is_space(line[len - 1]))
        line[--len] = '\0';
    return len;
}

std::size_t get_word(char** cursor)
{
    while (is_blank(**cursor))
        ++*cursor;
    std::size_t len = 0;
    while (is_name_char((*cursor)[len]))
        ++len;
    return len;
}

// Every value a line can hold fits its setting's store.
static_assert(kConfLineSize <= kSettingStoreSize);

char* strdup2(const char* text, char* const* setting)
{
    if (text == nullptr)
        return nullptr;
    const std::span<char> store = setting_store(setting);
    const std::size_t len = std::strlen(text);
    if (len >= store.size()) {
        (void)write_text(STDOUT_FILENO, "Could not calloc");
        return nullptr;
    }
    // The text may be the setting's current value itself: memmove.
    std::memmove(store.data(), text, len + 1);
    return store.data();
}

int read_conf_line(char* line, unsigned line_number)
{
    char* cursor = line;
    while (is_blank(*cursor))
        ++cursor;
    if (*cursor == '#' || *cursor == '\n' || *cursor == '\0')
        return 0;

    remove_blanks(line);
    const std::size_t name_len = get_word(&cursor);
    if (name_len == 0) {
        report_line("Zero-length var name", line_number, {});
        return 0;
    }
    const SettingKey* key = find_key({cursor, name_len});
    if (key == nullptr) {
        report_line("Unknown var name", line_number, {cursor, name_len});
        return 0;
    }
    // The last line for a key wins: its value takes the place of the one before.
    char* value = strdup2(skip_separator(cursor + name_len), key->value);
    if (value == nullptr)
        return 1;
    *key->value = value;
    return 0;
}

int read_conf_file(const char* path)
{
    const UniqueFd fd = open_conf(path);
    if (!fd)
        return 1;
    ByteReader file{fd.get()};
    std::array<char, kConfLineSize> line{};
    long budget = kConfMaxBytes;
    unsigned line_number = 0;
    for (;;) {
        const LineRead read = read_line(file, line, budget);
        if (read == LineRead::end)
            break;
        ++line_number;
        // Cut short, a value would be stored wrong and a comment's tail read as a setting.
        if (read == LineRead::too_long) {
            if (!is_comment(line.data()))
                report_line("Line too long", line_number, name_of(line.data()));
            continue;
        }
        if (read_conf_line(line.data(), line_number) != 0)
            return 1;
    }
    // A read that fails (an I/O error) must not pass for the end, nor a file that grew.
    if (file.error() != 0 || budget < 0) {
        report_file("read", path, budget < 0 ? "larger than 65536 bytes" : "", file.error());
        return 1;
    }
    return 0;
}

int read_conf() { return read_conf_file(conf_path); }
