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
// Any process of the namespace may bind any abstract name, and anyone may fill a listening
// socket's queue, so a start does not ask the holder who it is over a connection. It reads
// the kernel's list of Unix sockets (sock_diag), which names each socket's owner: a daemon's
// lock is one of root's, of the starter's own user, or of a user a root start's daemon may
// become (the one -u names, and _ddnsd, the units' user), held under the name or under the
// name followed by '/' and 16 hexadecimal digits. A start refuses when it finds one, whatever
// its queue; when another user's process holds the name itself, it takes the name with
// digits of its own, which nobody can guess beforehand, and every later start finds it
// there. Kept off by nobody, and no second daemon. Two starts at once look again after
// their bind, and one that finds the other lets go and starts over.
//
// A kernel before 5.3 lists no owners: there a start asks the holder (SO_PEERCRED on a
// connection): it is refused only by a process of a trusted user, and runs unguarded,
// saying so, beside another user's. Only a refused connection (nobody listens) lets it take
// the name again; a connection that cannot be made for any other reason (the holder's queue
// is full) leaves the start no way to know who holds the name, and it refuses.
//
// Each refused start leaves a connection in the holder's queue. Any local user may also
// connect, as often as he likes: the daemon lets them go as they come, all through its
// pause, and once a cycle, but in a few calls a second at most: a flood of them then waits
// for the next cycle, and costs the daemon a bounded amount of work whatever its rate.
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
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "base/error_text.h"
#include "base/message.h"
#include "base/text.h"
#include "base/text_out.h"
#include "base/unique_fd.h"
#include "service/lock_holders.h"

namespace {

// Room kept after the name for a '/' and 16 hexadecimal digits: the name a daemon takes
// when another user's process holds the first.
constexpr std::size_t kSuffixSize = 17;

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
// Anyone may connect, as fast as he likes: in the pause, at most this many calls a second
// let them go. One more in that second ends the watch on the lock for the rest of the
// pause, and the connections wait, refused at the door once the queue is full, for the
// next cycle's call.
constexpr int kLetGoCallsPerSecond = 4;
// Once a cycle, all that a full queue can hold go, however many calls came this second.
constexpr int kLetGoOnceACycle = 8192;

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
    const std::span<char> room{address.sun_path + 1, sizeof address.sun_path - 1 - kSuffixSize};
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
HolderInfo holder_of(const sockaddr_un& address, socklen_t length, const LockPeers& peers)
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
    const bool ours = is_daemon_user(cred.uid, peers);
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

// The refusal of a start that found a daemon's lock; -1.
int already_runs(const char* path, pid_t pid)
{
    Message message;
    message.add("ddnsd: a daemon already runs for ", path);
    if (pid > 0)
        message.add(" (pid ", pid, ")");
    (void)message.add("\n").send(STDERR_FILENO);
    return -1;
}

// The name's text, after the leading zero of an abstract name.
std::string_view name_of(const sockaddr_un& address, socklen_t length)
{
    return {address.sun_path + 1, length - offsetof(sockaddr_un, sun_path) - 1};
}

// The pid of the listed holder, for the message: asked over a connection, which a full
// queue refuses (0 then), and believed only from the owner the list gave.
pid_t pid_of(const LockHolder& holder)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, holder.name.data(), holder.name_size);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + holder.name_size);
    const UniqueFd probe{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    ucred cred{};
    socklen_t size = sizeof cred;
    if (!probe || ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::getsockopt(probe.get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.uid != holder.uid)
        return 0;
    return cred.pid;
}

// The first name followed by '/' and 16 hexadecimal digits nobody can guess, for a start
// that finds the first held by another user's process.
void add_suffix(sockaddr_un& address, socklen_t& length)
{
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        timespec now{};
        (void)::clock_gettime(CLOCK_MONOTONIC, &now);
        random = fnv1a(std::string_view{reinterpret_cast<const char*>(&now), sizeof now}) ^ static_cast<std::uint64_t>(::getpid());
    }
    const std::size_t used = length - offsetof(sockaddr_un, sun_path);
    TextOut suffix{std::span<char>{address.sun_path + used, kSuffixSize + 1}};
    suffix.text("/").digits(random, 16, 16);
    length = static_cast<socklen_t>(length + kSuffixSize);
}

constexpr int kNoList = -3;

// Takes the lock as the list of sockets shows who holds what: refused by a daemon's lock
// under the name or any name after it, whatever its queue; never kept off by another
// user's, since a name of its own after the first one is free for the taking. Two starts
// at once may each bind a name: each looks again after its bind, and one that sees the
// other lets go and starts over after a pause of its own length, so that one of them wins.
// Returns the descriptor, -1 when refused, -2 when unguarded, kNoList without the list.
int take_listed(const char* path, const sockaddr_un& first, socklen_t first_length, const LockPeers& peers)
{
    const std::string_view name = name_of(first, first_length);
    const timespec pause{0, 10'000'000L + (::getpid() % 16) * 5'000'000L};
    for (int attempt = 0; attempt < kLookAttempts; ++attempt) {
        LockHolder holder;
        bool taken = false;
        if (find_lock_holder(name, peers, 0, holder, taken) != 0)
            return kNoList;
        if (holder.found)
            return already_runs(path, pid_of(holder));
        sockaddr_un address = first;
        socklen_t length = first_length;
        if (taken)
            add_suffix(address, length);
        UniqueFd lock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
        if (!lock)
            return unguarded(path, errno);
        if (::bind(lock.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            if (errno != EADDRINUSE)
                return unguarded(path, errno);
            (void)::nanosleep(&pause, nullptr);
            continue;
        }
        struct stat st {};
        if (::listen(lock.get(), SOMAXCONN) != 0 || ::fstat(lock.get(), &st) != 0)
            return unguarded(path, errno);
        if (find_lock_holder(name, peers, static_cast<std::uint32_t>(st.st_ino), holder, taken) == 0 &&
            holder.found) {
            lock = UniqueFd{};
            (void)::nanosleep(&pause, nullptr);
            continue;
        }
        return lock.release();
    }
    return already_runs(path, 0);
}

}  // namespace

int lock_configuration(const char* path, const LockPeers& peers)
{
    sockaddr_un address{};
    socklen_t length = 0;
    if (const int error = lock_address(path, address, length); error != 0)
        return unguarded(path, error);
    if (const int taken = take_listed(path, address, length, peers); taken != kNoList)
        return taken;
    for (int attempt = 1;; ++attempt) {
        UniqueFd lock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
        if (!lock)
            return unguarded(path, errno);
        if (::bind(lock.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            if (::listen(lock.get(), SOMAXCONN) != 0)
                return unguarded(path, errno);
            return lock.release();
        }
        if (errno != EADDRINUSE)
            return unguarded(path, errno);
        const HolderInfo holder = holder_of(address, length, peers);
        if ((holder.kind == Holder::nobody_listening && attempt < kLookAttempts) ||
            (holder.kind == Holder::unknown && holder.error == EAGAIN && attempt < kBusyAttempts)) {
            (void)::nanosleep(&kLookPause, nullptr);
            continue;
        }
        std::array<char, 96> buf{};
        TextOut why{buf};
        switch (holder.kind) {
        case Holder::daemon: return already_runs(path, holder.pid);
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

namespace {

bool let_go(int lock, int most)
{
    if (lock < 0)
        return false;
    for (int i = 0; i < most; ++i) {
        const int refused = ::accept4(lock, nullptr, nullptr, SOCK_CLOEXEC);
        if (refused < 0)
            // Out of descriptors, say: the connections stay queued, to be let go later.
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
        (void)::close(refused);
    }
    return true;
}

}  // namespace

bool let_refused_starts_go(void* held)
{
    HeldLock& lock = *static_cast<HeldLock*>(held);
    timespec now{};
    (void)::clock_gettime(CLOCK_BOOTTIME, &now);
    if (now.tv_sec != lock.second) {
        lock.second = now.tv_sec;
        lock.calls = 0;
    }
    return ++lock.calls <= kLetGoCallsPerSecond && let_go(lock.fd, kLetGoAtOnce);
}

void let_waiting_starts_go(const HeldLock& held) { (void)let_go(held.fd, kLetGoOnceACycle); }
