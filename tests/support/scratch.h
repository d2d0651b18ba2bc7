// Scratch space for tests: temporary directories, and the activity log kept in one of them.
#pragma once
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace scratch {

// A new directory under $TMPDIR (or /tmp), removed with everything in it at the end.
class Dir {
public:
    explicit Dir(std::string_view tag = "ddnsd-test");
    ~Dir();
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    // Writes name inside with the given content and returns its path.
    std::string write(std::string_view name, std::string_view content) const;

private:
    std::string path_;
};

// Points the activity log at ddns.log in a scratch directory, and back when it ends, so no
// test writes the machine's own log.
class Log {
public:
    Log();
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    [[nodiscard]] const Dir& dir() const { return dir_; }
    [[nodiscard]] const std::string& file() const { return file_; }
    // The log's bytes ("" when it does not exist).
    [[nodiscard]] std::string text() const;
    // The records' texts without their prefix, oldest first. A line without the prefix or
    // without its newline is kept, marked, so that a comparison shows it.
    [[nodiscard]] std::vector<std::string> records() const;
    // Empties the log.
    void clear() const;

private:
    Dir dir_;
    std::string file_;
    const char* previous_;
};

// The seconds of CLOCK_REALTIME, the clock the daemon stamps its records with. std::time()
// is no substitute: glibc reads the coarse clock there, which can be a second behind.
std::time_t wall_now();

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::string& path);

// Descriptors open in this process, counted without touching the heap.
std::size_t open_descriptors();

// open_descriptors() once it is back to expected, or after timeout_ms: the fake server's
// thread may still be letting go of its end of a connection. A leaked descriptor never
// settles, so the count then differs.
std::size_t settled_descriptors(std::size_t expected, int timeout_ms = 2000);

}  // namespace scratch
