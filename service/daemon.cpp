// Detaches the daemon from the terminal that started it.
#include "service/daemon.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "base/error_text.h"
#include "base/fork.h"
#include "base/signals.h"
#include "service/instance_lock.h"
#include "base/text_out.h"
#include "base/wait.h"

namespace {
constexpr const char* kWorkDir = "/var/log";

// musl has no close_range wrapper; the system call is the same everywhere.
int close_fds(unsigned first, unsigned last)
{
    // Passed as long, the width syscall() reads its arguments with.
    return first > last ? 0
                        : static_cast<int>(::syscall(SYS_close_range, static_cast<long>(first), static_cast<long>(last), 0L));
}

// Every descriptor from first up that the starter left open, however high, but keep and
// keep_too (-1: none).
void close_inherited_descriptors(int first, int keep, int keep_too = -1)
{
    const int low = keep < keep_too ? keep : keep_too;
    const int high = keep < keep_too ? keep_too : keep;
    bool closed = true;
    unsigned from = static_cast<unsigned>(first);
    for (const int kept : {low, high}) {
        if (kept < first || static_cast<unsigned>(kept) < from)
            continue;
        closed = closed && (static_cast<unsigned>(kept) == from || close_fds(from, static_cast<unsigned>(kept) - 1) == 0);
        from = static_cast<unsigned>(kept) + 1;
    }
    if (closed && close_fds(from, ~0U) == 0)
        return;
    // Kernels before 5.9 lack close_range: close up to the descriptor limit instead.
    rlimit limit{};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? limit.rlim_cur
                           : 1024 * 1024;
    for (rlim_t fd = static_cast<rlim_t>(first); fd < top; ++fd) {
        if (static_cast<int>(fd) != keep && static_cast<int>(fd) != keep_too)
            (void)::close(static_cast<int>(fd));
    }
}

// The log's directory, or / when it cannot be entered: the starter's working directory
// must not stay pinned (a mount could not be taken away).
void enter_work_dir()
{
    if (::chdir(kWorkDir) != 0 && ::chdir("/") != 0) {
    }
}

// The intermediate process's exit status, 1 if it did not exit normally, or -1 if it
// cannot be had (waitpid failed).
int wait_for(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The daemon's word to the started process that it runs, holding its lock.
constexpr char kRunning = 'R';
// How long the started process waits for that word: far longer than it takes.
constexpr int kReadySeconds = 30;

// The started process's exit status: the intermediate's, and then 0 only once the daemon
// has said that it runs. A daemon that ends first (another one holds the lock) closes the
// pipe without a word.
int wait_until_running(pid_t intermediate, int ready_fd)
{
    // A failed second fork has said so; without the intermediate's status the daemon's word
    // alone tells.
    if (const int status = wait_for(intermediate); status > 0)
        return status;
    const Deadline deadline{kReadySeconds};
    constexpr timespec kRetryPause{0, 10'000'000};
    timespec left{};
    while (deadline.left(left)) {
        const WaitResult waited = wait_for_fd(ready_fd, POLLIN, deadline);
        if (waited == WaitResult::timed_out)
            break;
        if (waited == WaitResult::ready) {
            char word = 0;
            const ssize_t n = ::read(ready_fd, &word, 1);
            if (n == 1)
                return word == kRunning ? 0 : 1;
            // A daemon that ended without a word has said why on the terminal.
            if (n == 0)
                return 1;
        }
        // A wait or a read that failed is tried again while there is time: the answer must
        // be the daemon's, not the pipe's.
        (void)::nanosleep(&kRetryPause, nullptr);
    }
    (void)write_text(STDERR_FILENO, "ddnsd: the daemon did not say that it runs\n");
    return 1;
}
}  // namespace

pid_t Fork()
{
    const pid_t pid = fork_child();
    if (pid < 0) {
        // Only the started and the intermediate process fork; both still have the terminal.
        const int error = errno;
        std::array<char, kMessageSize> buf{};
        TextOut message{buf};
        put_error(message.text("ddnsd: cannot fork: "), error).text("\n");
        (void)write_message(STDERR_FILENO, message);
        std::exit(1);
    }
    return pid;
}

int init_daemon(const char* lock_path, int (*before_running)())
{
    // The start command and the intermediate process keep the default signals, as a lookup
    // child does: a SIGTERM meant for the start ends it, and the daemon sets its own up again.
    leave_signals_to_parent();
    std::array<int, 2> ready{};
    if (::pipe2(ready.data(), O_CLOEXEC) != 0) {
        (void)write_text(STDERR_FILENO, "ddnsd: cannot create a pipe\n");
        std::exit(1);
    }
    // The started process waits for the intermediate one, which exits right after its own
    // fork: when the command returns, the daemon is the only process left, so a service
    // manager that takes the survivor as the main process never takes the wrong one. Then
    // it waits for the daemon's word, so its status is 0 if and only if a daemon runs.
    if (const pid_t intermediate = Fork(); intermediate != 0) {
        (void)::close(ready[1]);
        std::exit(wait_until_running(intermediate, ready[0]));
    }
    (void)::close(ready[0]);
    (void)::setsid();
    // The second fork leaves a process that is not a session leader, so no terminal it
    // opens can become its controlling terminal.
    if (Fork() != 0)
        std::exit(0);
    // Taken by the daemon itself, so /proc/locks names it to a second start; a refusal is
    // said on the terminal, which is still open.
    const int lock = lock_configuration(lock_path);
    if (lock == -1)
        std::exit(1);
    close_inherited_descriptors(STDERR_FILENO + 1, lock, ready[1]);
    enter_work_dir();
    (void)::umask(0);
    // What the daemon does before its first cycle may fail, and the terminal must hear why.
    if (before_running != nullptr && before_running() != 0)
        std::exit(1);
    // A started process that gave up waiting has closed its end: then nobody was told that
    // this daemon runs, and it must not.
    if (::write(ready[1], &kRunning, 1) != 1) {
        (void)write_text(STDERR_FILENO, "ddnsd: the daemon cannot tell the start command that it runs\n");
        std::exit(1);
    }
    for (const int fd : {ready[1], STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        (void)::close(fd);
    return lock;
}

void init_foreground(int keep_fd)
{
    close_inherited_descriptors(STDERR_FILENO + 1, keep_fd);
    enter_work_dir();
    (void)::umask(0);
}

void open_standard_descriptors()
{
    // A descriptor opened later (the log, the lock) must never land on 0, 1 or 2, where
    // output meant for the terminal would go into it.
    for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
            if (opened > STDERR_FILENO)
                (void)::close(opened);
        }
    }
}
