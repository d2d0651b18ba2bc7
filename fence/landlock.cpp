// Landlock rules for the fenced daemon. Uids cannot say "this root process may write its log
// and nothing else": Landlock can. The kernel is asked which version of it it speaks, the
// rights it does not know are left out, and the rest is applied. The types and constants are
// the kernel's documented ABI, written out here because the C libraries' headers of older
// systems stop short of the newer rights.
#include "fence/landlock.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/unique_fd.h"
#include "config/settings.h"
#include "log/activity_log.h"
#include "update/settings_check.h"

namespace {

struct RulesetAttr {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;  // version 4 on
    std::uint64_t scoped;              // version 6 on
};

struct __attribute__((packed)) PathBeneathAttr {
    std::uint64_t allowed_access;
    std::int32_t parent_fd;
};

struct NetPortAttr {
    std::uint64_t allowed_access;
    std::uint64_t port;
};

constexpr unsigned kCreateRulesetVersion = 1U << 0;
constexpr int kRulePathBeneath = 1;
constexpr int kRuleNetPort = 2;

constexpr std::uint64_t kFsWriteFile = 1ULL << 1;
constexpr std::uint64_t kFsReadFile = 1ULL << 2;
constexpr std::uint64_t kFsMakeReg = 1ULL << 8;
constexpr std::uint64_t kFsTruncate = 1ULL << 14;     // version 3 on
constexpr std::uint64_t kFsResolveUnix = 1ULL << 16;  // version 9 on
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kNetBindUdp = 1ULL << 2;         // version 10 on
constexpr std::uint64_t kNetConnectSendUdp = 1ULL << 3;  // version 10 on
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// Every file-system right each version knows: 13 in the first, then one more in the second
// (refer), third (truncate), fifth (ioctl on devices) and ninth (connecting to a Unix socket
// that has a path). Versions 7 and 8 brought no right, only ways to apply the rules.
constexpr std::uint64_t fs_rights_of(int version)
{
    const int count = version >= 5 ? 16 : version >= 3 ? 15 : version == 2 ? 14 : 13;
    return ((1ULL << count) - 1) | (version >= 9 ? kFsResolveUnix : 0);
}

constexpr std::uint64_t net_rights_of(int version)
{
    return (version >= 4 ? kNetBindTcp | kNetConnectTcp : 0) | (version >= 10 ? kNetBindUdp | kNetConnectSendUdp : 0);
}

constexpr std::uint16_t kDnsPort = 53;
constexpr std::size_t kPathSize = 256;

// What the lookup child and the time stamps read. A file that is a symbolic link is opened
// through it, so the rule holds for where it points.
constexpr const char* kReadFiles[] = {
    "/etc/resolv.conf", "/etc/hosts", "/etc/nsswitch.conf", "/etc/host.conf", "/etc/localtime",
};
// A rule on a file holds for that inode only, and these files are replaced by a rename:
// a DHCP client's new resolv.conf, sed -i on the hosts file. A daemon that could read
// only the old ones would fail every lookup from the next lease on, so /etc is read as a
// directory. Any zone TZ may name.
constexpr const char* kReadDirectories[] = {"/etc", "/usr/share/zoneinfo"};
// The only Unix socket with a path that a cycle connects to: glibc asks nscd there first.
// nscd makes its socket anew when it starts again, so the right is on its directory, where
// nothing else listens.
constexpr const char* kNscdDirectories[] = {"/run/nscd", "/var/run/nscd"};

[[nodiscard]] int add_path(int ruleset, const char* path, int flags, std::uint64_t rights)
{
    const UniqueFd fd{::open(path, O_PATH | O_CLOEXEC | flags)};
    if (!fd)
        return 0;  // what is not there needs no right
    const PathBeneathAttr rule{rights, fd.get()};
    return ::syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0) == 0 ? 0 : errno;
}

// path's directory ("." for a name without one) into buf; false when it does not fit.
[[nodiscard]] bool directory_of(std::string_view path, std::array<char, kPathSize>& buf)
{
    const std::size_t slash = path.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string_view{path.data(), slash};
    if (dir.size() >= buf.size())
        return false;
    std::memcpy(buf.data(), dir.data(), dir.size());
    buf[dir.size()] = '\0';
    return true;
}

// A resolv.conf that is a link into a directory of its own (systemd-resolved's, resolvconf's,
// NetworkManager's) is replaced there by a rename: the directory, not the file of the day,
// gets the right to read.
[[nodiscard]] int add_resolver_directory(int ruleset)
{
    std::array<char, kPathSize> link{};
    const ssize_t n = ::readlink("/etc/resolv.conf", link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size())
        return 0;
    const std::string_view target{link.data(), static_cast<std::size_t>(n)};
    if (target.find('/') == std::string_view::npos)
        return 0;  // beside itself in /etc
    std::array<char, kPathSize> dir{};
    if (!directory_of(target, dir))
        return 0;
    if (dir[0] == '/')
        return add_path(ruleset, dir.data(), O_DIRECTORY, kFsReadFile);
    const UniqueFd etc{::open("/etc", O_PATH | O_DIRECTORY | O_CLOEXEC)};
    const UniqueFd fd{etc ? ::openat(etc.get(), dir.data(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1};
    if (!fd)
        return 0;
    const PathBeneathAttr rule{kFsReadFile, fd.get()};
    return ::syscall(SYS_landlock_add_rule, ruleset, kRulePathBeneath, &rule, 0) == 0 ? 0 : errno;
}

// TZ may name a file of its own by its full path.
[[nodiscard]] int add_tz_file(int ruleset)
{
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view tz{*entry};
        if (!tz.starts_with("TZ="))
            continue;
        tz.remove_prefix(tz.starts_with("TZ=:") ? 4 : 3);
        return tz.starts_with('/') ? add_path(ruleset, tz.data(), 0, kFsReadFile) : 0;
    }
    return 0;
}

// The log is emptied in place and created again when it is gone, so its directory gets the
// rights to make a file and to write and empty the files in it; nothing else is written.
[[nodiscard]] int add_log_directory(int ruleset, std::uint64_t handled)
{
    std::array<char, kPathSize> dir{};
    if (!directory_of(log_path, dir))
        return ENAMETOOLONG;
    return add_path(ruleset, dir.data(), O_DIRECTORY, (kFsWriteFile | kFsMakeReg | kFsTruncate) & handled);
}

[[nodiscard]] int add_file_rules(int ruleset, std::uint64_t handled)
{
    for (const char* path : kReadFiles) {
        if (const int error = add_path(ruleset, path, 0, kFsReadFile); error != 0)
            return error;
    }
    for (const char* path : kReadDirectories) {
        if (const int error = add_path(ruleset, path, O_DIRECTORY, kFsReadFile); error != 0)
            return error;
    }
    if (const int error = add_resolver_directory(ruleset); error != 0)
        return error;
    if ((handled & kFsResolveUnix) != 0) {
        for (const char* path : kNscdDirectories) {
            if (const int error = add_path(ruleset, path, O_DIRECTORY, kFsResolveUnix); error != 0)
                return error;
        }
    }
#if defined(DDNSD_SANITIZED)
    // The sanitizers' leak check lists the process's threads in /proc at exit (test builds
    // only).
    constexpr std::uint64_t kFsReadDir = 1ULL << 3;
    if (const int error = add_path(ruleset, "/proc", O_DIRECTORY, kFsReadFile | kFsReadDir); error != 0)
        return error;
#endif
    if (const int error = add_tz_file(ruleset); error != 0)
        return error;
    return add_log_directory(ruleset, handled);
}

[[nodiscard]] int add_port_rule(int ruleset, std::uint64_t rights, std::uint16_t port)
{
    const NetPortAttr rule{rights, port};
    return ::syscall(SYS_landlock_add_rule, ruleset, kRuleNetPort, &rule, 0) == 0 ? 0 : errno;
}

// TCP to the update server's port and the name servers' (the C library's resolver knows no
// other), UDP to the name servers' only. Nothing is bound to a port of its choosing: a UDP
// socket's connect binds it to one the kernel picks, which Landlock counts as a bind to
// port 0.
[[nodiscard]] int add_port_rules(int ruleset, std::uint64_t handled)
{
    const std::uint16_t server = port_number(PORT);
    // No port to connect to: the exchange fails before it tries.
    if (const int error = server != 0 ? add_port_rule(ruleset, kNetConnectTcp, server) : 0; error != 0)
        return error;
    if ((handled & kNetBindUdp) != 0) {
        if (const int error = add_port_rule(ruleset, kNetBindUdp, 0); error != 0)
            return error;
    }
    return add_port_rule(ruleset, (kNetConnectTcp | kNetConnectSendUdp) & handled, kDnsPort);
}

}  // namespace

int restrict_reach(const char*& step)
{
    step = "landlock_create_ruleset";
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    if (version < 1)
        return errno;
    const RulesetAttr attr{
        fs_rights_of(static_cast<int>(version)),
        net_rights_of(static_cast<int>(version)),
        version >= 6 ? kScopeAbstractUnixSocket | kScopeSignal : 0,
    };
    // The kernels before the second field know only the first.
    const std::size_t size = version >= 6 ? sizeof attr : version >= 4 ? 2 * sizeof(std::uint64_t) : sizeof(std::uint64_t);
    const UniqueFd ruleset{static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0))};
    if (!ruleset)
        return errno;
    step = "landlock_add_rule";
    if (const int error = add_file_rules(ruleset.get(), attr.handled_access_fs); error != 0)
        return error;
    if (version >= 4) {
        if (const int error = add_port_rules(ruleset.get(), attr.handled_access_net); error != 0)
            return error;
    }
    step = "no_new_privs";
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return errno;
    step = "landlock_restrict_self";
    return ::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) == 0 ? 0 : errno;
}
