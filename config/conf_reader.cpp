// Reads /etc/ddns.conf once at start-up into the settings the update client uses.
#include "config/conf_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "config/settings.h"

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
    if (name.empty())
        std::fprintf(stderr, "%s at line %u : line ignored\n", what, line_number);
    else
        std::fprintf(stderr, "%s at line %u (%.*s) : line ignored\n", what, line_number,
                     static_cast<int>(std::min(name.size(), kShownName)), name.data());
}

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
LineRead read_line(std::FILE* file, std::span<char> line, long& budget)
{
    std::size_t len = 0;
    bool too_long = false;
    int c = 0;
    while ((c = std::getc(file)) != EOF && c != '\n') {
        if (--budget < 0)
            return LineRead::end;
        if (len + 1 < line.size())
            line[len++] = static_cast<char>(c);
        else
            too_long = true;
    }
    line[len] = '\0';
    if (c == EOF && len == 0 && !too_long)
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
std::FILE* open_conf(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        std::fprintf(stderr, "ddnsd: cannot open %s: %s\n", path, std::strerror(errno));
        return nullptr;
    }
    struct stat st {};
    const char* problem = nullptr;
    if (::fstat(fd, &st) != 0)
        problem = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = "not a regular file";
    else if (st.st_size > kConfMaxBytes)
        problem = "larger than 65536 bytes";
    std::FILE* file = problem == nullptr ? ::fdopen(fd, "r") : nullptr;
    if (file == nullptr) {
        std::fprintf(stderr, "ddnsd: cannot read %s: %s\n", path,
                     problem != nullptr ? problem : std::strerror(errno));
        (void)::close(fd);
    }
    return file;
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

// Closes the file on every way out. Not std::unique_ptr: <memory> brings in streams and
// locales, which libstdc++ cannot build against a C library other than the one it was
// configured for (musl, for the static builds).
class ConfFile {
public:
    explicit ConfFile(std::FILE* file) : file_(file) {}
    ConfFile(const ConfFile&) = delete;
    ConfFile& operator=(const ConfFile&) = delete;
    ~ConfFile()
    {
        if (file_ != nullptr)
            (void)std::fclose(file_);
    }
    std::FILE* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }

private:
    std::FILE* file_;
};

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

char* strdup2(const char* text)
{
    if (text == nullptr)
        return nullptr;
    const std::size_t len = std::strlen(text);
    auto* copy = static_cast<char*>(std::calloc(len + 1, 1));
    if (copy == nullptr) {
        std::fputs("Could not calloc", stdout);
        std::fflush(stdout);
        return nullptr;
    }
    std::memcpy(copy, text, len);
    return copy;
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
    char* value = strdup2(skip_separator(cursor + name_len));
    if (value == nullptr)
        return 1;
    // The last line for a key wins; the value it replaces is not needed any more.
    std::free(*key->value);
    *key->value = value;
    return 0;
}

int read_conf_file(const char* path)
{
    const ConfFile file{open_conf(path)};
    if (!file)
        return 1;
    std::array<char, kConfLineSize> line{};
    long budget = kConfMaxBytes;
    unsigned line_number = 0;
    for (;;) {
        const LineRead read = read_line(file.get(), line, budget);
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
    if (std::ferror(file.get()) || budget < 0) {
        std::fprintf(stderr, "ddnsd: cannot read %s: %s\n", path,
                     budget < 0 ? "larger than 65536 bytes" : std::strerror(errno));
        return 1;
    }
    return 0;
}

int read_conf() { return read_conf_file(conf_path); }
