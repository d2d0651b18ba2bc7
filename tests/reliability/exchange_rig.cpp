// The in-process rig behind the hostile-peer and soak tests and the exchange benchmark.
#include "tests/reliability/exchange_rig.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "config/conf_reader.h"
#include "config/settings.h"
#include "service/activity_log.h"

namespace rig {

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

bool timer_pending()
{
    itimerval real{};
    (void)::getitimer(ITIMER_REAL, &real);
    const bool armed = real.it_value.tv_sec != 0 || real.it_value.tv_usec != 0;
    return ::alarm(0) != 0 || armed;
}

Rig::Rig()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ddnsd-rig-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    log_file_ = dir_ + "/ddns.log";
    previous_log_path_ = log_path;
    log_path = log_file_.c_str();
}

Rig::~Rig()
{
    log_path = previous_log_path_;
    clear_settings();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void Rig::configure(PayloadMode mode, std::uint16_t port)
{
    std::string conf = "DDNS_ZUNA_USER alice\nDDNS_ZUNA_PWD s3cret\nDDNS_SERVER 127.0.0.1\n"
                       "SCRIPT_NAME /ddns/update\nPORT " +
                       std::to_string(port) + "\n";
    if (mode == PayloadMode::scrambled)
        conf += "DATA_TYPE Encrypt\nDATA_KEY " + std::string(kKey) + "\n";
    else
        conf += "DATA_TYPE Plain\n";
    const std::string path = dir_ + "/ddns.conf";
    {
        std::ofstream out(path, std::ios::trunc);
        out << conf;
    }
    clear_settings();
    if (read_conf_file(path.c_str()) != 0)
        throw std::runtime_error("cannot read " + path);
}

std::vector<std::string> Rig::records() const
{
    std::ifstream in(log_file_, std::ios::binary);
    std::vector<std::string> found;
    const std::string_view prefix = kRecordPrefix;
    for (std::string line; std::getline(in, line);) {
        std::string_view text = line;
        if (text.starts_with(prefix))
            text.remove_prefix(prefix.size());
        found.emplace_back(text);
    }
    return found;
}

void Rig::clear_log() const
{
    std::ofstream truncate(log_file_, std::ios::trunc);
}

}  // namespace rig
