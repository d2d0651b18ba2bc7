// Reading /etc/ddns.conf into the settings, before the daemon detaches.
#pragma once
#include <cstddef>

inline constexpr const char* kConfPath = "/etc/ddns.conf";

// The configuration file read at start-up: kConfPath unless the command line names another.
extern const char* conf_path;

// Lines are read into a buffer of this size: at most 511 characters a line. A longer line
// is reported and ignored whole.
inline constexpr std::size_t kConfLineSize = 512;

// A configuration file larger than this is refused: it cannot be a list of eight settings.
inline constexpr long kConfMaxBytes = 64 * 1024;

// Reads conf_path. Bad lines are reported on standard error, by line number and name
// (never with the value, which may be a password), and skipped. Returns 1 if the file cannot
// be opened or read, is not a regular file or is too large, or a value cannot be stored,
// after saying so.
[[nodiscard]] int read_conf();

// The same for any file: the reader behind read_conf.
[[nodiscard]] int read_conf_file(const char* path);

// Handles line number line_number as read from the file (zero-terminated, may be changed in
// place). Returns 1 only when the value cannot be stored.
[[nodiscard]] int read_conf_line(char* line, unsigned line_number);

// Cuts trailing white space off line in place; returns the new length.
std::size_t remove_blanks(char* line);

// Advances *cursor past spaces and tabs; returns the length of the name found there.
std::size_t get_word(char** cursor);

// Copies text into the store of setting (one of the settings' globals) and returns the copy,
// or null for a null text. Prints "Could not calloc" when the text does not fit the store
// (a line of the file always does) or setting is none of the settings.
[[nodiscard]] char* strdup2(const char* text, char* const* setting);
