// The hook process and the daemon's end of its pipe. The daemon sends fixed-size events,
// never waiting; the hook process treats them as untrusted, checks them again, and runs
// the program for each, one at a time, with two arguments and an environment of its own
// making, in a process group of its own, under a time limit, ending and reaping everything
// the run started.
#include "hook/hook_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "base/descriptors.h"
#include "base/error_text.h"
#include "base/message.h"
#include "base/fork.h"
#include "base/signals.h"
#include "base/text_out.h"
#include "base/unique_fd.h"
#include "base/wait.h"
#include "config/conf_reader.h"
#include "hook/hook_events.h"
#include "hook/hook_privileges.h"
#include "hook/hook_program.h"
#include "hook/hook_strays.h"
#include "log/activity_log.h"

namespace {

constexpr int kRunSeconds = 30;   // then SIGTERM to the hook's group
constexpr int kKillSeconds = 5;   // then SIGKILL
constexpr std::size_t kWaiting = 8;
constexpr std::size_t kHookLine = 160;

// The hook process's side.
volatile sig_atomic_t daemon_gone = 0;
void on_gone(int /*signal_number*/) { daemon_gone = 1; }
void on_child(int /*signal_number*/) {}

void set_action(int signal_number, void (*action)(int))
{
    struct sigaction sa {};
    sa.sa_handler = action;
    sigemptyset(&sa.sa_mask);
    (void)::sigaction(signal_number, &sa, nullptr);
}

// A detached daemon keeps 0, 1 and 2 closed: a pipe there would take what is meant for
// them.
int above_standard(int fd)
{
    if (fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    (void)::close(fd);
    errno = error;
    return moved;
}

// Once detached, no process of the daemon's keeps what its starter gave it as 0, 1 and 2: a
// reader of the start command's output would wait for their end for good.
void let_go_of_starter()
{
    const UniqueFd null{::open("/dev/null", O_RDWR | O_CLOEXEC)};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (!null || ::dup2(null.get(), fd) != fd)
            (void)::close(fd);
    }
}

// Hook records tell of something that went wrong, but for a run that ended well.
void record(const TextOut& line, RecordKind kind = RecordKind::failure)
{
    if (!line.cut())
        write_log(line.c_str(), kind);
}

// --- one run of the program ------------------------------------------------------------

// Puts from on to, which the program keeps across execve.
void hand_on(int from, int to)
{
    if (from == to ? ::fcntl(to, F_SETFD, 0) != 0 : ::dup2(from, to) != to)
        ::_exit(126);
}

// The child: its own group, the default signals, /dev/null for input and, once detached,
// for output; then the program, checked again on the file as it is now and run through the
// descriptor that was checked.
[[noreturn]] void exec_hook(const char* program, const HookTrust& trust, const HookMessage& message,
                            const char* event)
{
    (void)::setpgid(0, 0);
    // Not the daemon's: its files come out as a program's usually do, and it holds no
    // directory of the daemon's.
    (void)::umask(022);
    if (::chdir("/") != 0)
        ::_exit(126);
    for (const int s : {SIGPIPE, SIGXFSZ, SIGUSR1, SIGTERM, SIGINT, SIGCHLD})
        set_action(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);

    UniqueFd null{::open("/dev/null", O_RDWR | O_CLOEXEC)};
    if (!null)
        ::_exit(126);
    hand_on(null.get(), STDIN_FILENO);
    hand_on(log_to_stderr ? STDOUT_FILENO : null.get(), STDOUT_FILENO);
    hand_on(log_to_stderr ? STDERR_FILENO : null.get(), STDERR_FILENO);
    // The check below holds two descriptors at a time; under a tight limit every one counts.
    null.reset();

    std::array<char, kHookLine> line{};
    TextOut why{line};
    UniqueFd checked;
    if (open_hook_program(program, trust, checked, why.text("Hook not run: ")) != 0) {
        record(why.text("\n"));
        ::_exit(126);
    }
    std::array<char, kHookLine> event_var{}, address_var{}, previous_var{}, record_var{};
    std::array<char, kMessageSize> config_var{};
    TextOut vars[] = {TextOut{event_var}, TextOut{address_var}, TextOut{previous_var}, TextOut{config_var},
                      TextOut{record_var}};
    vars[0].text("DDNSD_EVENT=").text(event);
    vars[1].text("DDNSD_ADDRESS=").text(message.address.data());
    vars[2].text("DDNSD_PREVIOUS_ADDRESS=").text(message.previous.data());
    vars[3].text("DDNSD_CONFIG=").text(conf_path);
    vars[4].text("DDNSD_RECORD=").text(message.record.data());
    for (const TextOut& var : vars) {
        if (var.cut())
            ::_exit(126);
    }
    const char* env[] = {kHookPathVariable, event_var.data(), address_var.data(), previous_var.data(), config_var.data(),
                         record_var.data(), nullptr};
    const char* argv[] = {program, event, message.address.data(), nullptr};
    // A script's interpreter is given /dev/fd/N to read it from: the descriptor must stay
    // open across the exec.
    if (::fcntl(checked.get(), F_SETFD, 0) != 0)
        ::_exit(126);
    ::fexecve(checked.get(), const_cast<char* const*>(argv), const_cast<char* const*>(env));
    ::_exit(127);
}

struct Run {
    pid_t group = 0;  // the program's pid and its group's id; 0 while none runs
    const char* event = nullptr;
    bool exited = false;
    int status = 0;
    int stage = 0;  // 1 once the group had SIGTERM, 2 once it had SIGKILL
    Deadline limit{kRunSeconds};
};

void start(Run& run, const char* program, const HookTrust& trust, const HookMessage& message)
{
    const char* event = checked_event(message);
    const pid_t pid = fork_child();
    if (pid == 0)
        exec_hook(program, trust, message, event);
    if (pid < 0) {
        write_log("Hook not run: cannot fork\n", RecordKind::failure);
        return;
    }
    // Set on both sides, so the group exists before anything is sent to it.
    (void)::setpgid(pid, pid);
    run = Run{};
    run.group = pid;
    run.event = event;
}

// Reaps every child that has ended: the program, and whatever it started and left behind
// (the hook process is their subreaper), so no zombie is left.
void reap(Run& run)
{
    int status = 0;
    pid_t pid = 0;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        if (pid == run.group) {
            run.exited = true;
            run.status = status;
        }
    }
}

// A run lasts while anything is left in its group, the program's background children too.
// Once the group has had SIGKILL nothing of it runs any more: what still shows there can only
// be exited processes that another parent has to collect, where the hook process could not
// become their subreaper (kernels before 3.4, qemu-user), and waiting for those would hold
// every later hook back for good.
bool run_over(const Run& run)
{
    return run.exited && (run.stage == 2 || (::kill(-run.group, 0) != 0 && errno == ESRCH));
}

void record_end(const Run& run)
{
    std::array<char, kHookLine> line{};
    TextOut end{line};
    end.text("Hook ").text(run.event);
    if (run.stage != 0)
        end.text(daemon_gone != 0 ? " stopped with the daemon\n" : " stopped at its time limit\n");
    else if (WIFEXITED(run.status))
        end.text(" ended: exit status ").number(WEXITSTATUS(run.status)).text("\n");
    else
        end.text(" ended: signal ").number(WTERMSIG(run.status)).text("\n");
    const bool well = run.stage == 0 && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
    record(end, well ? RecordKind::step : RecordKind::failure);
}

// SIGTERM at the limit (at once when the daemon is gone), SIGKILL kKillSeconds later.
void enforce_limit(Run& run, Deadline& kill_at)
{
    timespec left{};
    if (run.stage == 0 && (daemon_gone != 0 || !run.limit.left(left))) {
        (void)::kill(-run.group, SIGTERM);
        run.stage = 1;
        kill_at = Deadline{kKillSeconds};
    } else if (run.stage == 1 && !kill_at.left(left)) {
        (void)::kill(-run.group, SIGKILL);
        run.stage = 2;
    }
}

class Waiting {
public:
    [[nodiscard]] bool empty() const { return count_ == 0; }
    void clear() { count_ = 0; }
    void push(const HookMessage& message)
    {
        if (count_ == kWaiting) {
            std::array<char, kHookLine> line{};
            TextOut dropped{line};
            record(dropped.text("Hook ").text(checked_event(pop())).text(" dropped: 8 events were waiting\n"));
        }
        queue_[(head_ + count_++) % kWaiting] = message;
    }
    const HookMessage& pop()
    {
        const HookMessage& first = queue_[head_];
        head_ = (head_ + 1) % kWaiting;
        --count_;
        return first;
    }

private:
    std::array<HookMessage, kWaiting> queue_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// Takes one whole message; false at the end of the pipe, or when the other end no longer
// writes whole messages.
bool take(int in, Waiting& waiting)
{
    HookMessage message;
    const ssize_t n = ::read(in, &message, sizeof message);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n != static_cast<ssize_t>(sizeof message))
        return false;
    if (checked_event(message) == nullptr)
        write_log("Hook event refused: malformed\n", RecordKind::failure);
    else
        waiting.push(message);
    return true;
}

[[noreturn]] void serve(int in, pid_t daemon, const char* program, HookIds ids, const HookTrust& trust)
{
    // SIGTERM when the daemon ends; the check closes the window before the request held.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != daemon)
        ::_exit(0);
    (void)::prctl(PR_SET_NAME, "ddnsd-hook");
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
    set_action(SIGTERM, on_gone);
    set_action(SIGINT, on_gone);
    set_action(SIGCHLD, on_child);
    set_action(SIGUSR1, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int s : {SIGTERM, SIGINT, SIGCHLD})
        sigaddset(&blocked, s);
    sigset_t open_mask;
    (void)::sigprocmask(SIG_BLOCK, &blocked, &open_mask);
    for (const int s : {SIGTERM, SIGINT, SIGCHLD})
        sigdelset(&open_mask, s);
    // The daemon's lock and anything else it holds stay with the daemon.
    close_descriptors_from(STDERR_FILENO + 1, in);
    if (const int error = give_up_privileges(ids.uid, ids.gid); error != 0) {
        std::array<char, kHookLine> line{};
        TextOut why{line};
        record(put_error(why.text("Hook process cannot give up its privileges: "), error).text("\n"));
        ::_exit(1);
    }
    if (!log_to_stderr)
        let_go_of_starter();

    Waiting waiting;
    Run run;
    Deadline kill_at{0};
    bool reading = true;
    for (;;) {
        reap(run);
        if (run.group != 0 && run_over(run)) {
            record_end(run);
            run.group = 0;
            end_strays();
        }
        if (daemon_gone != 0 || ::getppid() != daemon) {
            daemon_gone = 1;
            reading = false;
            waiting.clear();
        }
        if (run.group == 0 && !waiting.empty()) {
            start(run, program, trust, waiting.pop());
            continue;
        }
        if (run.group == 0 && !reading)
            ::_exit(0);
        if (run.group != 0)
            enforce_limit(run, kill_at);
        // A second at most between looks while a run lasts: a group member that ends may be
        // nobody's child of ours, and the limits are checked on the way.
        constexpr timespec kLook{1, 0};
        pollfd p{reading ? in : -1, POLLIN, 0};
        if (::ppoll(&p, 1, run.group != 0 ? &kLook : nullptr, &open_mask) > 0 && p.revents != 0)
            reading = take(in, waiting);
    }
}

// A daemon that was asked for hooks must not run without them: the start fails, saying why
// on standard error, which is still the starter's.
int cannot_start(int error)
{
    say(STDERR_FILENO, "ddnsd: cannot start the hook process: ", ErrorText{error}, "\n");
    return 1;
}

}  // namespace

int start_hooks(const char* program, HookIds ids, const HookTrust& trust, Hooks& hooks)
{
    if (program == nullptr)
        return 0;
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        return cannot_start(errno);
    UniqueFd read_end{above_standard(ends[0])};
    UniqueFd write_end{above_standard(ends[1])};
    // A cycle never waits for the hook process: a full pipe drops the event instead.
    if (!read_end || !write_end || ::fcntl(write_end.get(), F_SETFL, O_NONBLOCK) != 0)
        return cannot_start(errno);
    const pid_t daemon = ::getpid();
    const pid_t pid = fork_child();
    if (pid == 0) {
        write_end.reset();
        serve(read_end.get(), daemon, program, ids, trust);
    }
    if (pid < 0)
        return cannot_start(errno);
    hooks.process = pid;
    hooks.events_fd = std::move(write_end);
    return 0;
}

void tell_hooks(Hooks& hooks, const ExchangeReport& report)
{
    if (!hooks.events_fd)
        return;
    HookMessage message;
    if (hooks.events.next(report, message) &&
        ::write(hooks.events_fd.get(), &message, sizeof message) != static_cast<ssize_t>(sizeof message) &&
        errno == EAGAIN) {
        std::array<char, kHookLine> line{};
        TextOut dropped{line};
        record(dropped.text("Hook ").text(checked_event(message)).text(" dropped: the hook process is busy\n"));
    }
    // SIGPIPE is ignored: a hook process that is gone shows here, not as the daemon's end.
    if (::waitpid(hooks.process, nullptr, WNOHANG) == hooks.process) {
        write_log("Hook process ended; no more hooks\n", RecordKind::failure);
        hooks.events_fd.reset();
    }
}

void finish_hooks(Hooks& hooks)
{
    if (!hooks.events_fd)
        return;
    hooks.events_fd.reset();
    // Past this the hook process has had its limits and more; it ends with the daemon.
    const Deadline deadline{kRunSeconds + kKillSeconds + 5};
    constexpr timespec kLook{0, 50'000'000};
    timespec left{};
    while (::waitpid(hooks.process, nullptr, WNOHANG) == 0 && stop_signal() == 0 && deadline.left(left)) {
        if (::ppoll(nullptr, 0, &kLook, &wait_signal_mask()) < 0 && errno != EINTR)
            wait_for_signal(kLook);
    }
}
