// ddnsd: reads /etc/ddns.conf, detaches, and reports to the update server every 40 seconds.
#include <limits.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <ctime>

#include "base/clock_read.h"
#include "config/conf_mode.h"
#include "config/conf_reader.h"
#include "config/credential.h"
#include "hook/hook_program.h"
#include "hook/hook_runner.h"
#include "fence/fence.h"
#include "fence/own_user.h"
#include "fence/readable_as.h"
#include "fence/user_switch.h"
#include "log/activity_log.h"
#include "service/command_line.h"
#include "service/daemon.h"
#include "service/instance_lock.h"
#include "service/supervisor.h"
#include "log/log_check.h"
#include "base/signals.h"
#include "log/status.h"
#include "base/journal_stream.h"
#include "base/message.h"
#include "service/update_loop.h"
#include "update/settings_check.h"
#include "update/settings_warnings.h"

namespace {

// Exit statuses of a one-shot run, for scripts.
constexpr int kExitUpdated = 0;
constexpr int kExitConfig = 1;
constexpr int kExitNotReached = 3;
constexpr int kExitBrokenOff = 4;
constexpr int kExitNotSuccess = 5;

// How this daemon runs: made from the command line, then filled in by start-up as it finds
// the configuration's source and the user, and handed down to each step.
struct DaemonRun {
    RunMode mode = RunMode::daemon;
    bool verbose = false;             // -v, with -1
    // The credential the configuration's content is read from (null: conf_path itself) and,
    // once found, the copy systemd made of it. The lock and the messages still name conf_path.
    const char* credential_name = nullptr;
    std::array<char, PATH_MAX> credential{};
    const char* user_form = nullptr;  // -u as given; null: none
    // The user -u names, or for a root starter without -u _ddnsd or the free id taken in
    // its place, once found; without one (has_user false) the daemon stays the starter's
    // user. own_user_name: the name or number of the daemon's own user, when it is that.
    Account user{};
    bool has_user = false;
    std::array<char, 32> own_user_name{};
    // Whose holders of the lock are daemons too: the user above, and _ddnsd.
    LockPeers lock_peers{};
    const char* hook_program = nullptr;  // -x; null: none
    bool watch_addresses = true;         // -W clears it
    bool log_warned = false;             // start-up has said that the log cannot take records
};

void take_command_line(const CommandLine& command, DaemonRun& run)
{
    run.mode = command.mode;
    run.verbose = command.verbose;
    run.credential_name = command.credential;
    run.user_form = command.user;
    run.hook_program = command.hook_program;
    run.watch_addresses = command.watch;
}

// The user the daemon becomes, or null when it stays the starter's.
const Account* user_of(const DaemonRun& run) { return run.has_user ? &run.user : nullptr; }

// The daemon's user as the messages name it.
const char* user_name(const DaemonRun& run)
{
    return run.user_form != nullptr ? run.user_form : run.own_user_name.data();
}

// Where the configuration's content is read from.
const char* conf_source(const DaemonRun& run)
{
    return run.credential_name != nullptr ? run.credential.data() : conf_path;
}

// The user and group the hook runs as: the daemon's user.
HookIds hook_ids(const DaemonRun& run)
{
    if (run.has_user)
        return {run.user.uid, run.user.gid};
    return {::geteuid(), ::getegid()};
}

// What the fenced daemon could still write, which decides whose program may be the hook.
// Landlock is not applied yet, so the fenced daemon may write whatever its user owns.
HookTrust hook_trust(const DaemonRun& run)
{
    return {hook_ids(run).uid, ::geteuid() != 0, false};
}

// A hook program that cannot be trusted stops the start, naming it.
[[nodiscard]] int check_hook(const DaemonRun& run)
{
    const char* hook = run.hook_program;
    Message message;
    if (hook == nullptr || check_hook_program(hook, hook_trust(run), message.add("ddnsd: hook ").out()) == 0)
        return 0;
    (void)message.add("\n").send(STDERR_FILENO);
    return 1;
}

// Finds the user and group that -u names into run. Without -u, root becomes its own user,
// _ddnsd, or a free id where there is none, and any other starter stays itself. Returns 0,
// or 1 after saying which is unknown.
[[nodiscard]] int find_user(DaemonRun& run)
{
    const char* form = run.user_form;
    if (form == nullptr) {
        if (::geteuid() != 0)
            return 0;
        TextOut name{run.own_user_name};
        const int found = find_own_user(run.user, name, STDERR_FILENO);
        if (found != 0)
            return found == 2 ? 0 : 1;  // 2: a namespace with no other id, where root stays
    } else {
        Message message;
        message.add("ddnsd: ");
        if (find_account(form, run.user, message.out()) != 0 || may_switch_to(run.user, message.out()) != 0) {
            (void)message.add("\n").send(STDERR_FILENO);
            return 1;
        }
    }
    run.has_user = true;
    run.lock_peers.uids[0] = run.user.uid;
    // The units start the daemon as _ddnsd: a root start for the same file with -u must
    // not run beside one.
    Message ignored;
    if (Account own{}; ::geteuid() == 0 && find_account(kOwnUser, own, ignored.out()) == 0 && own.uid != run.user.uid)
        run.lock_peers.uids[1] = own.uid;
    return 0;
}

// Once root is gone: the log must take the new user's records, and it is kept open so
// that they go on if it is moved away (the user may not create it again). A log that root
// could write but the user cannot (a 0700 directory on the way) stops the start here, on
// the terminal; one start-up has already warned about is left as it was.
[[nodiscard]] int hold_log_as_user(const DaemonRun& run)
{
    const int error = hold_log();
    if (error == 0 || run.log_warned)
        return 0;
    say(STDERR_FILENO, "ddnsd: user ", user_name(run), " cannot write the log ", log_path, ": ", ErrorText{error}, "\n");
    return 1;
}

// A daemon whose signals are not as it set them would die of the first SIGTERM or SIGUSR1,
// or of a write to a reader gone: it does not start. Returns 0 when error is 0.
[[nodiscard]] int signals_set_up(int error)
{
    if (error == 0)
        return 0;
    say(STDERR_FILENO, "ddnsd: cannot set up the signals: ", ErrorText{error}, "\n");
    return 1;
}

// After the configuration is read and the lock taken, before the first cycle: the signal
// handlers (again: a detached daemon's forks had the defaults), the log handed to the user
// while root still may, the hook process (it runs programs, so it must be forked before the
// fence, and takes the daemon's signal set-up with it), for the daemon's loop (loop, null
// for none) what the pause waits on (after that fork, which need not hold it; before the
// fence, which allows no new kind of socket or timer) and the service manager's socket (the
// fence lets nothing connect), then the fence, and the log opened as the user. Returns 0
// when the daemon may go on.
[[nodiscard]] int fence_daemon(const DaemonRun& run, Hooks& hooks, LoopEnds* loop)
{
    if (signals_set_up(install_signal_handlers()) != 0)
        return 1;
    const bool changes_user = run.has_user && ::geteuid() == 0 && run.user.uid != 0;
    if (run.has_user && ::geteuid() == 0) {
        if (const int error = give_log_to(run.user.uid, run.user.gid); error != 0) {
            say(STDERR_FILENO, "ddnsd: cannot give the log ", log_path, " to its user: ", ErrorText{error}, "\n");
            return 1;
        }
    }
    if (start_hooks(run.hook_program, hook_ids(run), hook_trust(run), hooks) != 0)
        return 1;
    if (loop != nullptr) {
        loop->sources = open_pause_sources(run.watch_addresses);
        loop->supervisor = connect_supervisor();
    }
    if (fence_in(user_of(run)) != 0)
        return 1;
    return changes_user ? hold_log_as_user(run) : 0;
}

// Reads and checks the configuration as start-up does, printing every problem. Returns 0
// if the daemon can start with it.
int check_configuration(DaemonRun& run)
{
    if (read_conf_file(conf_source(run)) != 0 || find_user(run) != 0)
        return 1;
    (void)warn_about_conf_mode(conf_source(run), STDERR_FILENO, run.has_user ? run.user.gid : ::getegid());
    (void)warn_about_port(STDERR_FILENO);
    // A daemon that would fail every cycle should say why now, on the terminal.
    const int settings = check_settings(STDERR_FILENO);
    return (settings | check_hook(run)) != 0 ? 1 : 0;
}

// Finds the credential's copy the configuration is read from, when there is one. Returns
// 0, or 1 after saying why the credential cannot be had.
[[nodiscard]] int find_conf_source(DaemonRun& run)
{
    if (run.credential_name == nullptr)
        return 0;
    return credential_path(run.credential_name, run.credential) != 0 ? 1 : 0;
}

// Root reads the configuration before it becomes the -u user, so the check passes; but a
// daemon started as that user (a unit's User= without a credential) would find the file
// closed to it. Said as a warning: this start would work.
void warn_if_user_cannot_read(const DaemonRun& run)
{
    if (::geteuid() != 0 || run.user_form == nullptr || !run.has_user || run.user.uid == 0 ||
        run.credential_name != nullptr)
        return;
    const int error = error_reading_as(run.user, conf_source(run));
    if (error <= 0)
        return;
    const char* name = user_name(run);
    say(STDERR_FILENO, "ddnsd: warning: user ", name, " cannot read ", conf_source(run), ": ", ErrorText{error},
        "; root reads it before it becomes ", name, ", but a daemon started as ", name, " could not\n");
}

int exit_status_of(ExchangeOutcome outcome)
{
    switch (outcome) {
    case ExchangeOutcome::updated: return kExitUpdated;
    case ExchangeOutcome::not_reached: return kExitNotReached;
    case ExchangeOutcome::broken_off: return kExitBrokenOff;
    case ExchangeOutcome::config_error: return kExitConfig;
    case ExchangeOutcome::stopped: return 128 + stop_signal();
    case ExchangeOutcome::updated_with_error_code:
    case ExchangeOutcome::rejected: break;
    }
    return kExitNotSuccess;
}

// The lock first, then the fence, then the loop. Detached, the daemon takes the lock itself
// and tells the started process that it runs only once it is fenced in.
[[noreturn]] void run_daemon(const DaemonRun& run)
{
    LoopEnds loop;
    if (run.mode == RunMode::daemon) {
        const Detached detached = init_daemon(conf_path, run.lock_peers);
        loop.lock.fd = detached.lock;
        if (fence_daemon(run, loop.hooks, &loop) != 0)
            std::exit(1);
        report_running(detached);
    } else {
        const int lock = lock_configuration(conf_path, run.lock_peers);
        if (lock == -1)
            std::exit(1);
        init_foreground(lock);
        loop.lock.fd = lock;
        // Before the hook process is forked, so that its records reach the terminal too.
        log_to_stderr = true;
        if (fence_daemon(run, loop.hooks, &loop) != 0)
            std::exit(1);
    }
    // The configuration is read, the lock held and the fence up.
    tell_supervisor(loop.supervisor, "READY=1");
    run_update_loop(loop);
}

int run_once(const DaemonRun& run)
{
    init_foreground(-1);
    log_to_stderr = true;
    Hooks hooks;
    if (fence_daemon(run, hooks, nullptr) != 0)
        return kExitConfig;
    const ExchangeReport report = run_one_cycle(run.verbose ? STDERR_FILENO : -1, hooks);
    finish_hooks(hooks);
    return exit_status_of(report.outcome);
}

}  // namespace

int main(int argc, char** argv)
{
    // What the starter ignored, blocked or left closed is not the daemon's business.
    const int signals_error = reset_signals();
    open_standard_descriptors();
    find_journal_streams();
    if (signals_set_up(signals_error) != 0)
        return 1;
    CommandLine command;
    if (const int status = parse_command_line(argc, argv, command); status != 0)
        return status;
    if (command.conf_path != nullptr)
        conf_path = command.conf_path;
    if (command.log_path != nullptr)
        log_path = command.log_path;

    switch (command.mode) {
    case RunMode::help: print_help(); return 0;
    case RunMode::version: print_version(); return 0;
    case RunMode::status: return report_status(log_path, wall_seconds(), STDOUT_FILENO);
    case RunMode::check_config: {
        DaemonRun run;
        take_command_line(command, run);
        if (find_conf_source(run) != 0)
            return 1;
        const int status = check_configuration(run);
        if (status == 0)
            warn_if_user_cannot_read(run);
        // Advice only: the daemon would use these values as written, so the status stays.
        (void)warn_about_likely_mistakes(STDERR_FILENO);
        (void)warn_about_log(log_path, STDERR_FILENO, LogLook::check);
        if (status == 0)
            say(STDOUT_FILENO, "ddnsd: ", conf_path, ": configuration OK\n");
        return status;
    }
    case RunMode::once:
    case RunMode::foreground:
    case RunMode::daemon: break;
    }
    // Before the first message, which may wait a moment on a full or stopped standard
    // error: a SIGUSR1 or SIGTERM meanwhile is noted, not the daemon's end.
    if (signals_set_up(install_signal_handlers()) != 0)
        return 1;
    DaemonRun run;
    take_command_line(command, run);
    if (find_conf_source(run) != 0 || check_configuration(run) != 0)
        return 1;
    run.log_warned = warn_about_log(log_path, STDERR_FILENO) != 0;
    if (run.mode == RunMode::once)
        return run_once(run);
    run_daemon(run);
}
