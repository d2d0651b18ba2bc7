// The namespace harness behind the end-to-end tests.
#include "tests/support/sandbox.h"

#include <dirent.h>
#include <grp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/scratch.h"

namespace sandbox {
namespace {

namespace fs = std::filesystem;

// Runs as pid 1 of the new pid namespace: mounts the test's files over the fixed paths,
// runs the command, records its status, then holds the namespace open until the test
// closes standard input. When it exits, the kernel ends every process left inside.
constexpr const char* kInit = R"sh(
set -e
root=$1 log_kib=$2 net=$3 as_init=$4; shift 4
# An empty /run hides any local resolver daemon's socket from the lookups inside.
mount -t tmpfs -o mode=755 tmpfs /run
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$root/etc,workdir=$root/work" /etc
if [ "$log_kib" != 0 ]; then
  # The test's files go onto the small file system with it.
  mkdir "$root/logfs"
  mount -t tmpfs -o "size=${log_kib}k,mode=755" tmpfs "$root/logfs"
  cp -a "$root/log/." "$root/logfs/"
  mount --bind "$root/logfs" /var/log
else
  mount --bind "$root/log" /var/log
fi
if [ "$net" = 1 ]; then
  ip link set lo up
fi
set +e
if [ "$as_init" = 1 ]; then
  exec "$@" >"$root/stdout" 2>"$root/stderr" </dev/null
fi
"$@" >"$root/stdout" 2>"$root/stderr" </dev/null
echo $? >"$root/status.tmp"
mv "$root/status.tmp" "$root/status"
read -r _ || true
)sh";

void write_file(const std::string& path, const std::string& content, mode_t mode)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out)
            throw std::runtime_error("cannot write " + path);
    }
    ::chmod(path.c_str(), mode);
}

pid_t parent_of(pid_t pid, std::string* comm, char* state_out = nullptr)
{
    const std::string stat = scratch::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return -1;
    if (comm)
        *comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = -1;
    rest >> state >> ppid;
    if (state_out)
        *state_out = state;
    return ppid;
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> found;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return found;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        if (parent_of(static_cast<pid_t>(pid), nullptr) == parent)
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
    return found;
}

// text without its lines that begin with the filter warning, the Landlock warning or the
// one about _ddnsd; counts the first into refused and the last into no_user.
std::string without_filter_warning(const std::string& text, int& refused, int& no_user)
{
    std::string kept;
    refused = 0;
    no_user = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(kNoFilterWarning)) {
            ++refused;
            continue;
        }
        if (line.starts_with(kNoOwnUserWarning)) {
            ++no_user;
            continue;
        }
        if (line.starts_with(kNoLandlockWarning))
            continue;
        kept += line;
        if (!in.eof())
            kept += '\n';
    }
    return kept;
}

}  // namespace

bool paths_walk_from_emulators_prefix()
{
    return std::getenv("QEMU_LD_PREFIX") != nullptr;
}

bool eventually(const std::function<bool()>& pred, int timeout_ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::map<std::string, std::string> status_of(pid_t pid)
{
    std::map<std::string, std::string> fields;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::size_t value = line.find_first_not_of(" \t", colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

namespace {

std::vector<unsigned> ids_of(const std::string& field)
{
    std::vector<unsigned> ids;
    std::istringstream in(field);
    for (unsigned id = 0; in >> id;)
        ids.push_back(id);
    return ids;
}

}  // namespace

bool become_daemons_user(pid_t pid)
{
    const std::map<std::string, std::string> status = status_of(pid);
    if (status.count("Uid") == 0 || status.count("Gid") == 0 || status.count("Groups") == 0)
        return false;
    const std::vector<unsigned> uid = ids_of(status.at("Uid"));
    const std::vector<unsigned> gid = ids_of(status.at("Gid"));
    std::vector<gid_t> groups;
    for (const unsigned g : ids_of(status.at("Groups")))
        groups.push_back(g);
    const int ns = ::open(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    // Changing from root to another uid takes every capability with it.
    const bool done = ns >= 0 && !uid.empty() && !gid.empty() && ::setns(ns, CLONE_NEWNS) == 0 &&
                      ::setgroups(groups.size(), groups.data()) == 0 &&
                      ::setresgid(gid[0], gid[0], gid[0]) == 0 && ::setresuid(uid[0], uid[0], uid[0]) == 0;
    if (ns >= 0)
        ::close(ns);
    return done;
}

PathListener::PathListener(std::string path, mode_t mode) : path_(std::move(path))
{
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::chmod(path_.c_str(), mode) == 0 && ::listen(fd_, 8) == 0;
}

PathListener::~PathListener()
{
    if (fd_ >= 0)
        ::close(fd_);
    (void)::unlink(path_.c_str());
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string ddnsd_path()
{
    const char* path = std::getenv("DDNSD_BINARY");
    return path ? path : DDNSD_BINARY_DEFAULT;
}

Sandbox::Sandbox(Options options) : options_(options)
{
    etc_ = root_ + "/etc";
    work_ = root_ + "/work";
    log_ = root_ + "/log";
    for (const std::string& dir : {etc_, work_, log_})
        fs::create_directory(dir);
    // Root's, writable by nobody else, as a hook's directories must be.
    for (const std::string& dir : {etc_, log_})
        ::chmod(dir.c_str(), 0755);
    // No lookup of a test may leave this machine.
    put_etc("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n", 0644);
    put_etc("hosts", "127.0.0.1\tlocalhost\n", 0644);
    put_etc("nsswitch.conf", "hosts: files dns\n", 0644);
    // Not the machine's: whether it has a _ddnsd must not change what a test sees.
    put_etc("passwd", "root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n",
            0644);
    put_etc("group", "root:x:0:\nnogroup:x:65534:\n", 0644);
}

Sandbox::~Sandbox() { stop(); }

void Sandbox::put_etc(const std::string& name, const std::string& content, mode_t mode)
{
    write_file(etc_ + "/" + name, content, mode);
}

void Sandbox::put_log(const std::string& name, const std::string& content)
{
    write_file(log_ + "/" + name, content, 0644);
}

void Sandbox::put_named_server(const std::string& server, std::uint16_t port)
{
    put_etc("ddns.conf", "DDNS_ZUNA_USER carol\nDDNS_ZUNA_PWD secret\nDATA_TYPE Plain\nDDNS_SERVER " + server +
                             "\nPORT " + std::to_string(port) + "\nSCRIPT_NAME /ddns/update.php\n");
    put_etc("hosts", "127.0.0.1\tlocalhost\n127.0.0.1\t" + server + "\n", 0644);
}

std::string Sandbox::log() const
{
    if (options_.log_tmpfs_kib == 0)
        return scratch::read_file(log_ + "/ddns.log");
    const std::string path = inside("/var/log/ddns.log");
    return path.empty() ? std::string{} : scratch::read_file(path);
}

std::string Sandbox::inside(const std::string& path) const
{
    if (unshare_pid_ <= 0)
        return {};
    const std::vector<pid_t> init = children_of(unshare_pid_);
    if (init.size() != 1)
        return {};
    return "/proc/" + std::to_string(init.front()) + "/root" + path;
}

Outcome Sandbox::run(const std::vector<std::string>& argv, int timeout_ms)
{
    if (unshare_pid_ > 0)
        throw std::runtime_error("sandbox already running");
    int hold[2];
    if (::pipe2(hold, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    std::vector<std::string> args = {"unshare", "--mount", "--pid", "--fork", "--kill-child",
                                     "--mount-proc", "--propagation", "private"};
    if (options_.private_network)
        args.emplace_back("--net");
    // Without root, a user namespace maps this user to root so the mounts are allowed.
    if (::geteuid() != 0)
        args.push_back("--map-root-user");
    for (const char* a : {"/bin/sh", "-c", kInit, "ddnsd-sandbox"})
        args.emplace_back(a);
    args.push_back(root_);
    args.push_back(std::to_string(options_.log_tmpfs_kib));
    args.emplace_back(options_.private_network ? "1" : "0");
    args.emplace_back(options_.command_is_init ? "1" : "0");
    args.insert(args.end(), argv.begin(), argv.end());

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(hold[0], STDIN_FILENO);
        std::vector<char*> cargs;
        for (std::string& a : args)
            cargs.push_back(a.data());
        cargs.push_back(nullptr);
        ::execvp("unshare", cargs.data());
        ::_exit(127);
    }
    ::close(hold[0]);
    hold_fd_ = hold[1];
    unshare_pid_ = pid;

    Outcome outcome;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const std::string status_path = root_ + "/status";
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(status_path)) {
            outcome.status = std::atoi(scratch::read_file(status_path).c_str());
            break;
        }
        int wstatus = 0;
        if (::waitpid(unshare_pid_, &wstatus, WNOHANG) == unshare_pid_) {
            // As pid 1 the command's status is unshare's; otherwise the sandbox failed to start.
            if (options_.command_is_init)
                outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
            unshare_pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    outcome.out = scratch::read_file(root_ + "/stdout");
    outcome.err = without_filter_warning(scratch::read_file(root_ + "/stderr"), outcome.filter_refused,
                                         outcome.no_own_user);
    return outcome;
}

std::string Sandbox::out() const { return scratch::read_file(root_ + "/stdout"); }

std::string Sandbox::err() const
{
    int refused = 0;
    int no_user = 0;
    return without_filter_warning(scratch::read_file(root_ + "/stderr"), refused, no_user);
}

int Sandbox::filter_refused() const
{
    int refused = 0;
    int no_user = 0;
    (void)without_filter_warning(scratch::read_file(root_ + "/stderr"), refused, no_user);
    return refused;
}

int Sandbox::no_own_user() const
{
    int refused = 0;
    int no_user = 0;
    (void)without_filter_warning(scratch::read_file(root_ + "/stderr"), refused, no_user);
    return no_user;
}

std::optional<int> Sandbox::wait_status(int timeout_ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const std::string status_path = root_ + "/status";
    while (unshare_pid_ > 0) {
        if (fs::exists(status_path))
            return std::atoi(scratch::read_file(status_path).c_str());
        // As pid 1 the command's status is unshare's own.
        int wstatus = 0;
        if (::waitpid(unshare_pid_, &wstatus, WNOHANG) == unshare_pid_) {
            unshare_pid_ = -1;
            if (WIFEXITED(wstatus))
                return WEXITSTATUS(wstatus);
            return 128 + WTERMSIG(wstatus);
        }
        if (std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::optional<pid_t> Sandbox::init_pid() const
{
    if (unshare_pid_ <= 0)
        return std::nullopt;
    const std::vector<pid_t> init = children_of(unshare_pid_);
    if (init.size() != 1)
        return std::nullopt;
    return init.front();
}

std::optional<pid_t> Sandbox::daemon_pid(const std::string& comm) const
{
    if (unshare_pid_ <= 0)
        return std::nullopt;
    for (pid_t init : children_of(unshare_pid_)) {
        for (pid_t child : children_of(init)) {
            std::string name;
            char state = 0;
            parent_of(child, &name, &state);
            // The intermediate process bears the same name: until it has been reaped (a
            // while, when a leak checker runs at its exit) it is the session leader that the
            // daemon is not. A session whose leader lies outside this pid namespace reads as
            // 0 (a foreground daemon under a CI runner's session): not the daemon's own.
            const pid_t session = ::getsid(child);
            if (name == comm && state != 'Z' && session >= 0 && session != child)
                return child;
        }
    }
    return std::nullopt;
}

bool Sandbox::wait_for_log_lines(std::size_t n, int timeout_ms) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (lines_of(log()).size() >= n)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void Sandbox::stop()
{
    if (hold_fd_ >= 0) {
        ::close(hold_fd_);
        hold_fd_ = -1;
    }
    if (unshare_pid_ > 0) {
        // Bounded: closing the pipe ends pid 1 at once; a kill is the fallback.
        for (int i = 0; i < 250; ++i) {
            if (::waitpid(unshare_pid_, nullptr, WNOHANG) == unshare_pid_) {
                unshare_pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(unshare_pid_, SIGKILL);
        ::waitpid(unshare_pid_, nullptr, 0);
        unshare_pid_ = -1;
    }
}

}  // namespace sandbox
