// Takes and reports the per-configuration lock that keeps a second daemon from posting.
//
// The lock is an abstract Unix socket (a name that is no file) bound and listened on for
// the daemon's life. Why that and not a flock on the file, nor a lock file under /run:
//  - flock locks an inode: sed -i, install, mv and an editor's save put a new inode at the
//    path, and a second daemon for the same path then got a lock of its own;
//  - a lock file needs a writable directory: the image has a read-only root and no /run
//    (FROM scratch; docker's --read-only mounts no tmpfs there), systemd's
//    ProtectSystem=strict makes /run read-only for the units, and a daemon started by hand
//    would have to find the same file as ddnsd.service and every ddnsd@ instance;
//  - an abstract name needs nothing from the file system, and it goes with its socket,
//    however the process ends (SIGKILL, a crash): nothing is left behind to clean up.
// Abstract names belong to a network namespace: a container with a network of its own has
// its own names, the right scope, since another container's /etc/ddns.conf is another file.
//
// The name is made of the identity of the configuration's directory (device and inode
// number, as /proc/locks writes them) and the file's name in it, "ddnsd fe:01:131073/ddns.conf",
// not of the path's text. That is what the path leads to, and no edit changes it: each of
// the above replaces the file inside its directory. It also keeps apart daemons that share a
// network namespace but not a file system (containers run with --network=host,
// systemd-nspawn containers, the test sandboxes: each has an /etc/ddns.conf of its own), and
// makes /etc/ddns.conf, ./ddns.conf run in /etc and /etc/../etc/ddns.conf one configuration.
// systemd's read-only view of /etc is a bind mount of the same directory, so a daemon
// started by hand meets the unit's. The file name itself is taken as given, not resolved:
// sed -i replaces a symbolic link at the path with a file, and the lock must stay. A name
// too long for sun_path has its file part replaced by a hash of it (FNV-1a, 64 bits).
//
// Any process of the namespace may bind any abstract name. So a start that finds the name
// taken asks the holder who it is (SO_PEERCRED on a connection): it is refused only by a
// process of its own user, of root or of the user its daemon changes to (a daemon started
// as root runs as _ddnsd), never kept from starting by another user's; then it runs
// unguarded, and says so, as when the lock cannot be taken at all. Only a refused
// connection (nobody listens) lets it take the name again; a connection that cannot be
// made for any other reason (the holder's queue is full, and it is busy) leaves the start
// no way to know who holds the name, and it refuses: never two daemons for one file.
//
// Each refused start leaves a connection in the holder's queue. Any local user may also
// connect, as often as he likes: the daemon lets them go as they come, all through its
// pause, and once a cycle, so no burst of them keeps the queue full for long.
//
// Two different files at the same path in two mount namespaces can have the same name:
// a bind mount of a different directory has the same device and inode number in both.
// Their daemons then refuse each other, when their network namespace is shared too. That
// is rare, and the safe side.
//
// The socket is taken by the process that goes on, as the flock was: the detached daemon
// after its forks, so the started process that exits never holds it. It is close-on-exec.
// The lookup child inherits it with fork, but never accepts on it, is killed with the daemon
// (PR_SET_PDEATHSIG) and never appears as the holder: the credentials a refused start reads
// are those of the listen() call, the daemon's.
#include "service/instance_lock.h"

#include <stddef.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error_text.h"
#include "base/message.h"
#include "base/text.h"
#include "base/text_out.h"
#include "base/unique_fd.h"

namespace {

// The lock this process holds, or -1.
int held_lock = -1;

// The user a root starter's daemon changes to: a holder of that uid is a daemon of this
// start's own kind. (uid_t)-1 for none.
uid_t daemon_user = static_cast<uid_t>(-1);

// A start between another's bind and its listen finds the name taken but nobody listening:
// it looks again a few times before it takes the name for no daemon's.
constexpr int kLookAttempts = 10;
constexpr timespec kLookPause{0, 20'000'000};
// A full queue empties as soon as the daemon is in its pause: a start looks again for
// up to 2 s, past any burst of connections, before it gives up.
constexpr int kBusyAttempts = 100;

// Refused starts each leave a connection in the queue until the daemon lets them go; the
// queue is as long as the system allows, and one call takes at most this many, so that
// signals and the pause's end are looked at in between.
constexpr int kLetGoAtOnce = 1024;

std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// The lock's address for the configuration at path; 0, or the error that prevents it.
int lock_address(const char* path, sockaddr_un& address, socklen_t& length)
{
    const std::string_view whole{path};
    const std::size_t slash = whole.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? "." : part(whole, 0, slash == 0 ? 1 : slash);
    const std::string_view file = slash == std::string_view::npos ? whole : part(whole, slash + 1);
    std::array<char, 4096> dir_path{};
    TextOut dir_text{dir_path};
    if (dir_text.text(dir).cut())
        return ENAMETOOLONG;
    struct stat st {};
    if (::stat(dir_text.c_str(), &st) != 0)
        return errno;

    address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: an abstract name. TextOut keeps one byte for a terminating zero,
    // which the name does not need; its length is given.
    const std::span<char> room{address.sun_path + 1, sizeof address.sun_path - 1};
    TextOut name{room};
    const auto lay_out = [&](bool hashed) {
        name = TextOut{room};
        name.text("ddnsd ").digits(major(st.st_dev), 16, 2).text(":").digits(minor(st.st_dev), 16, 2).text(":");
        name.digits(static_cast<unsigned long long>(st.st_ino), 10).text("/");
        if (hashed)
            name.text("#").digits(fnv1a(file), 16, 16);
        else
            name.text(file);
    };
    lay_out(false);
    if (name.cut())
        lay_out(true);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.view().size());
    return 0;
}

enum class Holder { daemon, other_user, nobody_listening, unknown };

struct HolderInfo {
    Holder kind = Holder::unknown;
    pid_t pid = 0;  // as this process's pid namespace sees it, 0 if it cannot
    uid_t uid = 0;
    int error = 0;  // why it is unknown
    const char* step = "";  // the call that failed
};

HolderInfo unknown_holder(const char* step) { return {Holder::unknown, 0, 0, errno, step}; }

// Who holds the name: the credentials the holder had when it began to listen.
HolderInfo holder_of(const sockaddr_un& address, socklen_t length)
{
    const UniqueFd probe{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (!probe)
        return unknown_holder("socket");
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno == ECONNREFUSED)
            return {Holder::nobody_listening};
        return unknown_holder("connect");
    }
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(probe.get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return unknown_holder("getsockopt");
    const bool ours = cred.uid == 0 || cred.uid == ::geteuid() || cred.uid == daemon_user;
    return {ours ? Holder::daemon : Holder::other_user, cred.pid, cred.uid};
}

// The refusal of a start that cannot tell who holds the name; -1.
int refuse_in_doubt(const char* path, const HolderInfo& holder)
{
    say(STDERR_FILENO, "ddnsd: cannot tell whether a daemon already runs for ", path, " (", holder.step, ": ",
        ErrorText{holder.error}, "): not started\n");
    return -1;
}

// The warning for a daemon that runs without the lock; its descriptor is -2.
int unguarded(const char* path, TextOut& why)
{
    say(STDERR_FILENO, "ddnsd: warning: cannot lock ", path, " (", why,
        "): nothing keeps a second daemon from using it\n");
    return -2;
}

int unguarded(const char* path, int error)
{
    std::array<char, 64> buf{};
    TextOut why{buf};
    return unguarded(path, put_error(why, error));
}

}  // namespace

int lock_configuration(const char* path)
{
    sockaddr_un address{};
    socklen_t length = 0;
    if (const int error = lock_address(path, address, length); error != 0)
        return unguarded(path, error);
    for (int attempt = 1;; ++attempt) {
        UniqueFd lock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
        if (!lock)
            return unguarded(path, errno);
        if (::bind(lock.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            if (::listen(lock.get(), SOMAXCONN) != 0)
                return unguarded(path, errno);
            held_lock = lock.release();
            return held_lock;
        }
        if (errno != EADDRINUSE)
            return unguarded(path, errno);
        const HolderInfo holder = holder_of(address, length);
        if ((holder.kind == Holder::nobody_listening && attempt < kLookAttempts) ||
            (holder.kind == Holder::unknown && holder.error == EAGAIN && attempt < kBusyAttempts)) {
            (void)::nanosleep(&kLookPause, nullptr);
            continue;
        }
        std::array<char, 96> buf{};
        TextOut why{buf};
        switch (holder.kind) {
        case Holder::daemon: {
            Message message;
            message.add("ddnsd: a daemon already runs for ", path);
            if (holder.pid > 0)
                message.add(" (pid ", holder.pid, ")");
            (void)message.add("\n").send(STDERR_FILENO);
            return -1;
        }
        case Holder::other_user:
            why.text("a process of uid ").number(holder.uid);
            if (holder.pid > 0)
                why.text(", pid ").number(holder.pid);
            return unguarded(path, why.text(", holds its lock"));
        case Holder::unknown: return refuse_in_doubt(path, holder);
        case Holder::nobody_listening: break;
        }
        return unguarded(path, why.text("another program holds its lock"));
    }
}

int held_lock_fd() { return held_lock; }

void lock_also_held_by(uid_t uid) { daemon_user = uid; }

bool let_refused_starts_go()
{
    if (held_lock < 0)
        return false;
    for (int i = 0; i < kLetGoAtOnce; ++i) {
        const int refused = ::accept4(held_lock, nullptr, nullptr, SOCK_CLOEXEC);
        if (refused < 0)
            // Out of descriptors, say: the connections stay queued, to be let go later.
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
        (void)::close(refused);
    }
    return true;
}
