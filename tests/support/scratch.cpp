// Temporary directories and a redirected activity log for the tests.
#include "tests/support/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "log/activity_log.h"

namespace scratch {

Dir::Dir(std::string_view tag)
{
    std::string pattern = (std::filesystem::temp_directory_path() / std::string(tag)).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory from " + pattern);
    path_ = pattern;
}

Dir::~Dir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string Dir::write(std::string_view name, std::string_view content) const
{
    const std::string file = path_ + "/" + std::string(name);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + file);
    return file;
}

Log::Log() : dir_("ddnsd-log"), file_(dir_.path() + "/ddns.log"), previous_(log_path)
{
    log_path = file_.c_str();
}

Log::~Log() { log_path = previous_; }

std::string Log::text() const { return read_file(file_); }

std::vector<std::string> Log::records() const
{
    const std::string all = text();
    const std::string_view prefix = kRecordPrefix;
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < all.size()) {
        const std::size_t end = all.find('\n', at);
        if (end == std::string::npos) {
            found.push_back("<unterminated> " + all.substr(at));
            break;
        }
        const std::string_view line = std::string_view(all).substr(at, end - at);
        found.push_back(line.starts_with(prefix) ? std::string(line.substr(prefix.size()))
                                                 : "<no prefix> " + std::string(line));
        at = end + 1;
    }
    return found;
}

void Log::clear() const { std::ofstream truncate(file_, std::ios::trunc); }

std::time_t wall_now()
{
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t open_descriptors()
{
    // getdents64 into a stack buffer: opendir would allocate, and the soak test compares
    // the heap before and after.
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        throw std::runtime_error("cannot open /proc/self/fd");
    std::size_t count = 0;
    alignas(8) std::array<char, 4096> buf{};
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buf.data(), buf.size());
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buf.data() + at);
            if (entry->d_name[0] != '.')
                ++count;
            at += entry->d_reclen;
        }
    }
    ::close(dir);
    return count - 1;  // the directory's own descriptor
}

std::size_t settled_descriptors(std::size_t expected, int timeout_ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t n = open_descriptors();
    while (n != expected && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = open_descriptors();
    }
    return n;
}

}  // namespace scratch
