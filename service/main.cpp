// ddnsd: reads /etc/ddns.conf, detaches, and reports to the update server every 40 seconds.
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <ctime>

#include "base/clock_read.h"
#include "config/conf_mode.h"
#include "config/conf_reader.h"
#include "hook/hook_program.h"
#include "hook/hook_runner.h"
#include "log/activity_log.h"
#include "service/command_line.h"
#include "service/daemon.h"
#include "service/instance_lock.h"
#include "log/log_check.h"
#include "base/signals.h"
#include "log/status.h"
#include "base/text_out.h"
#include "service/update_loop.h"
#include "update/settings_check.h"

namespace {

// Exit statuses of a one-shot run, for scripts.
constexpr int kExitUpdated = 0;
constexpr int kExitConfig = 1;
constexpr int kExitNotReached = 3;
constexpr int kExitBrokenOff = 4;
constexpr int kExitNotSuccess = 5;

// The user and group the hook runs as: the daemon's own.
HookIds hook_ids() { return {::geteuid(), ::getegid()}; }

// A hook program that cannot be trusted stops the start, naming it.
int check_hook(const char* hook)
{
    std::array<char, kMessageSize> buf{};
    TextOut message{buf};
    if (hook == nullptr || check_hook_program(hook, hook_ids().uid, message.text("ddnsd: hook ")) == 0)
        return 0;
    (void)write_message(STDERR_FILENO, message.text("\n"));
    return 1;
}

// Reads and checks the configuration as start-up does, printing every problem. Returns 0
// if the daemon can start with it.
int check_configuration(const char* hook)
{
    if (read_conf() != 0)
        return 1;
    (void)warn_about_conf_mode(conf_path, STDERR_FILENO);
    (void)warn_about_port(STDERR_FILENO);
    // A daemon that would fail every cycle should say why now, on the terminal.
    const int settings = check_settings(STDERR_FILENO);
    return (settings | check_hook(hook)) != 0 ? 1 : 0;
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

[[noreturn]] void run_daemon(RunMode mode, const char* hook)
{
    if (mode == RunMode::daemon) {
        (void)init_daemon(conf_path);
    } else {
        const int lock = lock_configuration(conf_path);
        if (lock == -1)
            std::exit(1);
        init_foreground(lock);
        log_to_stderr = true;
    }
    install_signal_handlers();
    start_hooks(hook, hook_ids());
    run_update_loop();
}

int run_once(const char* hook)
{
    init_foreground(-1);
    log_to_stderr = true;
    install_signal_handlers();
    start_hooks(hook, hook_ids());
    const ExchangeOutcome outcome = run_one_cycle();
    finish_hooks();
    return exit_status_of(outcome);
}

}  // namespace

int main(int argc, char** argv)
{
    // What the starter ignored, blocked or left closed is not the daemon's business.
    reset_signals();
    open_standard_descriptors();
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
        const int status = check_configuration(command.hook_program);
        (void)warn_about_log(log_path, STDERR_FILENO);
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
    if (check_configuration(command.hook_program) != 0)
        return 1;
    (void)warn_about_log(log_path, STDERR_FILENO);
    if (command.mode == RunMode::once)
        return run_once(command.hook_program);
    run_daemon(command.mode, command.hook_program);
}
