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
#include "base/error_text.h"
#include "base/journal_stream.h"
#include "base/text_out.h"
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

// Where the configuration's content is read from: conf_path itself, or the copy systemd
// made of it as a credential. The lock and the messages still name conf_path.
const char* conf_source = nullptr;
std::array<char, PATH_MAX> credential_buf{};

// The user -u names, or for a root starter without -u _ddnsd or the free id taken in its
// place, once found; null: the daemon stays the starter's user. user_name: as the messages
// name it.
Account run_as{};
const Account* user = nullptr;
const char* user_name = nullptr;
// The name or number of the daemon's own user, when it is that.
std::array<char, 32> own_user_name{};
// Whether start-up has warned that the log cannot take records.
bool log_warned = false;
// The program -x names; null: none.
const char* hook_program = nullptr;
// Set for the daemon's loop, not for --once: its pause gets a timer and, unless -W, the
// watch on the addresses. What they are once opened.
bool pause_ahead = false;
bool watch_addresses = true;
PauseSources pause_sources{};
// The service manager's socket, for the daemon's loop.
Supervisor supervisor{};

// The user and group the hook runs as: the daemon's user.
HookIds hook_ids()
{
    if (user != nullptr)
        return {user->uid, user->gid};
    return {::geteuid(), ::getegid()};
}

// What the fenced daemon could still write, which decides whose program may be the hook.
// Landlock is not applied yet, so the fenced daemon may write whatever its user owns.
HookTrust hook_trust()
{
    return {hook_ids().uid, ::geteuid() != 0, false};
}

// A hook program that cannot be trusted stops the start, naming it.
[[nodiscard]] int check_hook(const char* hook)
{
    std::array<char, kMessageSize> buf{};
    TextOut message{buf};
    if (hook == nullptr || check_hook_program(hook, hook_trust(), message.text("ddnsd: hook ")) == 0)
        return 0;
    (void)write_message(STDERR_FILENO, message.text("\n"));
    return 1;
}

// Finds the user and group that form names. Without one (null), root becomes its own user,
// _ddnsd, or a free id where there is none, and any other starter stays itself. Returns 0,
// or 1 after saying which is unknown.
[[nodiscard]] int find_user(const char* form)
{
    if (form == nullptr) {
        if (::geteuid() != 0)
            return 0;
        TextOut name{own_user_name};
        const int found = find_own_user(run_as, name, STDERR_FILENO);
        if (found != 0)
            return found == 2 ? 0 : 1;  // 2: a namespace with no other id, where root stays
        form = name.c_str();
    } else {
        std::array<char, kMessageSize> buf{};
        TextOut message{buf};
        message.text("ddnsd: ");
        if (find_account(form, run_as, message) != 0 || may_switch_to(run_as, message) != 0) {
            (void)write_message(STDERR_FILENO, message.text("\n"));
            return 1;
        }
    }
    user = &run_as;
    user_name = form;
    lock_also_held_by(run_as.uid);
    // The units start the daemon as _ddnsd: a root start for the same file with -u must
    // not run beside one.
    std::array<char, kMessageSize> buf{};
    TextOut ignored{buf};
    if (Account own{}; ::geteuid() == 0 && find_account(kOwnUser, own, ignored) == 0 && own.uid != run_as.uid)
        lock_also_held_by(own.uid);
    return 0;
}

// Once root is gone: the log must take the new user's records, and it is kept open so
// that they go on if it is moved away (the user may not create it again). A log that root
// could write but the user cannot (a 0700 directory on the way) stops the start here, on
// the terminal; one start-up has already warned about is left as it was.
[[nodiscard]] int hold_log_as_user()
{
    const int error = hold_log();
    if (error == 0 || log_warned)
        return 0;
    std::array<char, kMessageSize> buf{};
    TextOut message{buf};
    message.text("ddnsd: user ").text(user_name).text(" cannot write the log ").text(log_path).text(": ");
    (void)write_message(STDERR_FILENO, put_error(message, error).text("\n"));
    return 1;
}

// A daemon whose signals are not as it set them would die of the first SIGTERM or SIGUSR1,
// or of a write to a reader gone: it does not start. Returns 0 when error is 0.
[[nodiscard]] int signals_set_up(int error)
{
    if (error == 0)
        return 0;
    std::array<char, kMessageSize> buf{};
    TextOut message{buf};
    (void)write_message(STDERR_FILENO, put_error(message.text("ddnsd: cannot set up the signals: "), error).text("\n"));
    return 1;
}

// After the configuration is read and the lock taken, before the first cycle: the signal
// handlers (again: a detached daemon's forks had the defaults), the log handed to the user
// while root still may, the hook process (it runs programs, so it must be forked before the
// fence, and takes the daemon's signal set-up with it), what the pause waits on (after that
// fork, which need not hold it; before the fence, which allows no new kind of socket or
// timer) and the service manager's socket (the fence lets nothing connect), then the fence,
// and the log opened as the user. Returns 0 when the daemon may go on.
[[nodiscard]] int fence_daemon()
{
    if (signals_set_up(install_signal_handlers()) != 0)
        return 1;
    const bool changes_user = user != nullptr && ::geteuid() == 0 && user->uid != 0;
    if (user != nullptr && ::geteuid() == 0) {
        if (const int error = give_log_to(user->uid, user->gid); error != 0) {
            std::array<char, kMessageSize> buf{};
            TextOut message{buf};
            put_error(message.text("ddnsd: cannot give the log ").text(log_path).text(" to its user: "), error).text("\n");
            (void)write_message(STDERR_FILENO, message);
            return 1;
        }
    }
    if (start_hooks(hook_program, hook_ids(), hook_trust()) != 0)
        return 1;
    if (pause_ahead) {
        pause_sources = open_pause_sources(watch_addresses);
        supervisor = connect_supervisor();
    }
    if (fence_in(user) != 0)
        return 1;
    return changes_user ? hold_log_as_user() : 0;
}

// Reads and checks the configuration as start-up does, printing every problem. Returns 0
// if the daemon can start with it.
int check_configuration(const char* user_form, const char* hook)
{
    if (read_conf_file(conf_source) != 0 || find_user(user_form) != 0)
        return 1;
    (void)warn_about_conf_mode(conf_source, STDERR_FILENO, user != nullptr ? user->gid : ::getegid());
    (void)warn_about_port(STDERR_FILENO);
    // A daemon that would fail every cycle should say why now, on the terminal.
    const int settings = check_settings(STDERR_FILENO);
    return (settings | check_hook(hook)) != 0 ? 1 : 0;
}

// Sets conf_source from the command line. Returns 0, or 1 after saying why the credential
// cannot be had.
[[nodiscard]] int find_conf_source(const CommandLine& command)
{
    conf_source = conf_path;
    if (command.credential == nullptr)
        return 0;
    if (credential_path(command.credential, credential_buf) != 0)
        return 1;
    conf_source = credential_buf.data();
    return 0;
}

// Root reads the configuration before it becomes the -u user, so the check passes; but a
// daemon started as that user (a unit's User= without a credential) would find the file
// closed to it. Said as a warning: this start would work.
void warn_if_user_cannot_read(const CommandLine& command)
{
    if (::geteuid() != 0 || command.user == nullptr || user == nullptr || user->uid == 0 || command.credential != nullptr)
        return;
    const int error = error_reading_as(*user, conf_source);
    if (error <= 0)
        return;
    std::array<char, kMessageSize> buf{};
    TextOut message{buf};
    message.text("ddnsd: warning: user ").text(user_name).text(" cannot read ").text(conf_source).text(": ");
    put_error(message, error).text("; root reads it before it becomes ").text(user_name);
    message.text(", but a daemon started as ").text(user_name).text(" could not\n");
    (void)write_message(STDERR_FILENO, message);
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

[[noreturn]] void run_daemon(RunMode mode)
{
    pause_ahead = true;
    if (mode == RunMode::daemon) {
        (void)init_daemon(conf_path, fence_daemon);
    } else {
        const int lock = lock_configuration(conf_path);
        if (lock == -1)
            std::exit(1);
        init_foreground(lock);
        // Before the hook process is forked, so that its records reach the terminal too.
        log_to_stderr = true;
        if (fence_daemon() != 0)
            std::exit(1);
    }
    // The configuration is read, the lock held and the fence up.
    tell_supervisor(supervisor, "READY=1");
    run_update_loop(pause_sources, supervisor);
}

int run_once(bool verbose)
{
    init_foreground(-1);
    log_to_stderr = true;
    if (fence_daemon() != 0)
        return kExitConfig;
    const ExchangeOutcome outcome = run_one_cycle(verbose ? STDERR_FILENO : -1);
    finish_hooks();
    return exit_status_of(outcome);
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
        if (find_conf_source(command) != 0)
            return 1;
        const int status = check_configuration(command.user, command.hook_program);
        if (status == 0)
            warn_if_user_cannot_read(command);
        // Advice only: the daemon would use these values as written, so the status stays.
        (void)warn_about_likely_mistakes(STDERR_FILENO);
        (void)warn_about_log(log_path, STDERR_FILENO, LogLook::check);
        if (status == 0) {
            std::array<char, kMessageSize> buf{};
            TextOut message{buf};
            (void)write_message(STDOUT_FILENO, message.text("ddnsd: ").text(conf_path).text(": configuration OK\n"));
        }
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
    if (find_conf_source(command) != 0 || check_configuration(command.user, command.hook_program) != 0)
        return 1;
    log_warned = warn_about_log(log_path, STDERR_FILENO) != 0;
    hook_program = command.hook_program;
    watch_addresses = command.watch;
    if (command.mode == RunMode::once)
        return run_once(command.verbose);
    run_daemon(command.mode);
}
