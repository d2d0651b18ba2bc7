// Detaches the daemon from the terminal that started it.
#include "service/daemon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "base/descriptors.h"
#include "base/message.h"
#include "base/fork.h"
#include "base/signals.h"
#include "service/instance_lock.h"
#include "base/text_out.h"
#include "base/wait.h"

namespace {
constexpr const char* kWorkDir = "/var/log";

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
        say(STDERR_FILENO, "ddnsd: cannot fork: ", ErrorText{error}, "\n");
        std::exit(1);
    }
    return pid;
}

Detached init_daemon(const char* lock_path, const LockPeers& peers)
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
    const int lock = lock_configuration(lock_path, peers);
    if (lock == -1)
        std::exit(1);
    close_descriptors_from(STDERR_FILENO + 1, lock, ready[1]);
    enter_work_dir();
    (void)::umask(0);
    return {lock, ready[1]};
}

void report_running(const Detached& detached)
{
    // A started process that gave up waiting has closed its end: then nobody was told that
    // this daemon runs, and it must not.
    if (::write(detached.ready, &kRunning, 1) != 1) {
        (void)write_text(STDERR_FILENO, "ddnsd: the daemon cannot tell the start command that it runs\n");
        std::exit(1);
    }
    for (const int fd : {detached.ready, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        (void)::close(fd);
}

void init_foreground(int keep_fd)
{
    close_descriptors_from(STDERR_FILENO + 1, keep_fd);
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
