// Reads /etc/ddns.conf once at start-up into the settings the update client uses.
#include "config/conf_reader.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "config/settings.h"

namespace {

// The POSIX locale's classes, spelled out so no locale setting can change them.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return is_blank(c) || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

void report_line(const char* message, const char* line)
{
    std::fprintf(stderr, message, line);
    std::fputc('\n', stderr);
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

struct FileCloser {
    void operator()(std::FILE* f) const { (void)std::fclose(f); }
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

int read_conf_line(char* line)
{
    char* cursor = line;
    while (is_blank(*cursor))
        ++cursor;
    if (*cursor == '#' || *cursor == '\n' || *cursor == '\0')
        return 0;

    remove_blanks(line);
    const std::size_t name_len = get_word(&cursor);
    if (name_len == 0) {
        report_line("Zero-length var name at line %s : line ignored", line);
        return 0;
    }
    const SettingKey* key = find_key({cursor, name_len});
    if (key == nullptr) {
        report_line("Unknown var name at line %s : line ignored", line);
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
    std::unique_ptr<std::FILE, FileCloser> file{std::fopen(path, "re")};
    if (!file) {
        std::fprintf(stderr, "ddnsd: cannot open %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    std::array<char, kConfLineSize> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), file.get()) != nullptr) {
        if (read_conf_line(line.data()) != 0)
            return 1;
    }
    // A read that fails (the path is a directory, an I/O error) must not pass for the end.
    if (std::ferror(file.get())) {
        std::fprintf(stderr, "ddnsd: cannot read %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    return 0;
}

int read_conf() { return read_conf_file(kConfPath); }
