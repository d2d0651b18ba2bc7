// Runs the real ddnsd with its fixed paths inside private mount and pid namespaces.
//
// The test's own files stand at /etc/ddns.conf, /etc/resolv.conf (naming only 127.0.0.1),
// /etc/hosts, /etc/passwd and /etc/group through an overlay on /etc; /var/log is a temporary directory. Nothing of
// the machine's is read or written, and every process started inside dies with the sandbox.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace sandbox {

struct Options {
    // A network namespace of its own with only loopback up: a name server the test starts
    // inside may take port 53 without meeting anything of the machine's.
    bool private_network = false;
    // When not 0, /var/log is a tmpfs of this many KiB, private to the sandbox, so a test
    // can fill it. It starts with a copy of what put_log wrote; its files are then reached
    // through inside().
    unsigned log_tmpfs_kib = 0;
    // The command replaces the sandbox's init and runs as pid 1 of the pid namespace, as in
    // a container. Its exit status is then known only once it has ended (wait_status).
    bool command_is_init = false;
};

// The daemon's warning where the kernel or an emulator (qemu-user) refuses its system-call
// filter. The sandbox takes it out of standard error, so the other tests read the same
// output everywhere; the tests of the fence look at filter_refused().
inline constexpr const char* kNoFilterWarning = "ddnsd: warning: no system-call filter: ";
// The same for Landlock, which a kernel without it or an emulator may refuse; the sandbox
// leaves it out too.
inline constexpr const char* kNoLandlockWarning = "ddnsd: warning: no Landlock: ";

// The daemon's warning, started as root without -u, where /etc/passwd has no _ddnsd. The
// sandbox's own passwd has none, so the tests of everything else see the daemon run as the
// free id it takes then; the sandbox takes this warning out of standard error too, and the
// tests of the daemon's own user count it with no_own_user().
inline constexpr const char* kNoOwnUserWarning = "ddnsd: warning: no user _ddnsd: ";

// text without its filter warnings (nor the warning about a missing _ddnsd), for standard
// error that reaches a test by another way than the sandbox's (a file or a pipe of the
// test's own).
inline std::string without_filter_warning(const std::string& text)
{
    std::string kept;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, std::char_traits<char>::length(kNoFilterWarning), kNoFilterWarning) != 0 &&
            text.compare(at, std::char_traits<char>::length(kNoOwnUserWarning), kNoOwnUserWarning) != 0 &&
            text.compare(at, std::char_traits<char>::length(kNoLandlockWarning), kNoLandlockWarning) != 0)
            kept.append(text, at, next - at);
        at = next;
    }
    return kept;
}

struct Outcome {
    int status = -1;      // exit status of the started command, -1 if it did not end in time
    std::string out;      // its standard output
    std::string err;      // its standard error, without the filter warning and the one about _ddnsd
    int filter_refused = 0;  // how many filter warnings it held
    int no_own_user = 0;     // how many warnings that there is no _ddnsd it held
};

class Sandbox {
public:
    explicit Sandbox(Options options = {});
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Writes a file that appears as /etc/<name> inside.
    void put_etc(const std::string& name, const std::string& content, mode_t mode = 0600);
    // Writes a file that appears as /var/log/<name> inside.
    void put_log(const std::string& name, const std::string& content);
    // The usual set-up of a cycle against a fake server named by a host name: an
    // /etc/ddns.conf in plain mode for the account carol, naming server and port, and an
    // /etc/hosts that puts server at 127.0.0.1.
    void put_named_server(const std::string& server, std::uint16_t port);
    // The directory that appears as /var/log inside (unless it is a tmpfs).
    [[nodiscard]] const std::string& log_dir() const { return log_; }
    // The directory whose entries appear in /etc inside, over the machine's own: a test may
    // put a FIFO or a symbolic link there.
    [[nodiscard]] const std::string& etc_dir() const { return etc_; }
    // A path inside the running sandbox as this process reaches it, e.g. inside("/var/log").
    // Empty when the sandbox is not running.
    [[nodiscard]] std::string inside(const std::string& path) const;
    // The contents of /var/log/ddns.log as the daemon left them ("" if absent).
    [[nodiscard]] std::string log() const;

    // Starts argv inside and waits (bounded) for it to exit. What it leaves behind (the
    // detached daemon) keeps running until stop().
    Outcome run(const std::vector<std::string>& argv, int timeout_ms = 10000);

    // What the started command has written to standard output so far.
    [[nodiscard]] std::string out() const;
    // What the started command has written to standard error so far, without the filter
    // warning.
    [[nodiscard]] std::string err() const;
    // How many filter warnings the started command has written to standard error so far.
    [[nodiscard]] int filter_refused() const;
    // How many warnings that there is no _ddnsd, so far.
    [[nodiscard]] int no_own_user() const;

    // Waits (bounded) for the started command to end; its exit status, or nothing.
    std::optional<int> wait_status(int timeout_ms);

    // The host pid of the sandbox's pid 1 (the command itself with command_is_init).
    [[nodiscard]] std::optional<pid_t> init_pid() const;

    // The host pid of the detached daemon (a process named comm inside), if there is one.
    [[nodiscard]] std::optional<pid_t> daemon_pid(const std::string& comm = "ddnsd") const;

    // Waits (bounded) until the log holds at least n lines.
    bool wait_for_log_lines(std::size_t n, int timeout_ms) const;

    // Ends the namespaces: the kernel kills everything still running inside.
    void stop();

private:
    Options options_;
    scratch::Dir root_dir_{"ddnsd-sandbox"};  // removed with everything in it, last
    std::string root_ = root_dir_.path();
    std::string etc_, work_, log_;
    pid_t unshare_pid_ = -1;
    int hold_fd_ = -1;
};

// The path of the ddnsd binary under test (set by the build).
std::string ddnsd_path();

// Whether the daemon runs under qemu-user with a library prefix (QEMU_LD_PREFIX). The
// emulator opens its prefix for "/", so a path walked from "/" one directory at a time, as
// the hook's program is checked, is not found there.
bool paths_walk_from_emulators_prefix();

// Waits until pred holds, looking every 50 ms; false when timeout_ms pass first.
bool eventually(const std::function<bool()>& pred, int timeout_ms);

// How many times part occurs in text, overlaps included.
std::size_t count_of(const std::string& text, const std::string& part);

// The "Name:\tvalue" lines of /proc/PID/status; empty when the process is gone.
std::map<std::string, std::string> status_of(pid_t pid);

// Makes the calling process (a child forked for it, of one thread) what code inside the
// daemon pid is, short of the fence: in its mount namespace, with its ids and groups and
// so without any capability. False when a step failed.
[[nodiscard]] bool become_daemons_user(pid_t pid);

// A Unix socket with a path, of the given mode, that listens in the test's own process
// while the object lives.
class PathListener {
public:
    PathListener(std::string path, mode_t mode);
    ~PathListener();
    PathListener(const PathListener&) = delete;
    PathListener& operator=(const PathListener&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
};

// Lines of text, each without its newline.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace sandbox
