// Speaks the service manager's notification protocol: READY=1, STATUS=, WATCHDOG=1.
#include "service/supervisor.h"

#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/environment.h"
#include "base/message.h"
#include "base/text_out.h"
#include "base/unique_fd.h"

namespace {

constexpr std::size_t kStatusSize = 160;

// A number the variable holds whole, or -1.
long long environment_number(std::string_view name)
{
    const char* text = environment_value(name);
    unsigned long long value = 0;
    return text != nullptr && read_decimal(text, value) && value <= 0x7fffffffffffffffULL
               ? static_cast<long long>(value)
               : -1;
}

// Half the interval systemd watches, so one late wake-up never misses it; none when the
// watchdog is meant for another process.
long watchdog_ms()
{
    const long long usec = environment_number("WATCHDOG_USEC");
    const long long pid = environment_number("WATCHDOG_PID");
    if (usec <= 0 || (environment_value("WATCHDOG_PID") != nullptr && pid != ::getpid()))
        return 0;
    const long long half = usec / 2000;
    return half < 1 ? 1 : static_cast<long>(half);
}

int warn(const char* socket_name, int error)
{
    say(STDERR_FILENO, "ddnsd: warning: cannot reach the service manager's socket ", socket_name, ": ",
        ErrorText{error}, "; it hears nothing from the daemon\n");
    return -1;
}

// The socket connected to name, or -1 after a warning.
int connect_to(const char* name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(name);
    if ((name[0] != '/' && name[0] != '@') || length >= sizeof address.sun_path)
        return warn(name, EINVAL);
    std::memcpy(address.sun_path, name, length);
    // An abstract name starts with a zero byte and is as long as given, with no end mark.
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (name[0] == '/' ? 1 : 0));
    UniqueFd fd{::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0)
        return warn(name, errno);
    return fd.release();
}

const char* outcome_words(ExchangeOutcome outcome)
{
    switch (outcome) {
    case ExchangeOutcome::updated: return "updated";
    case ExchangeOutcome::updated_with_error_code: return "updated, with an error code";
    case ExchangeOutcome::not_reached: return "server not reached";
    case ExchangeOutcome::broken_off: return "exchange broken off";
    case ExchangeOutcome::rejected: return "answer not a success";
    case ExchangeOutcome::config_error: return "configuration not usable";
    case ExchangeOutcome::stopped: break;
    }
    return "stopped";
}

}  // namespace

Supervisor connect_supervisor()
{
    const char* name = environment_value("NOTIFY_SOCKET");
    if (name == nullptr || *name == '\0')
        return {};
    Supervisor supervisor;
    supervisor.socket = connect_to(name);
    if (supervisor.socket >= 0)
        supervisor.watchdog_ms = watchdog_ms();
    return supervisor;
}

void tell_supervisor(const Supervisor& supervisor, std::string_view message)
{
    if (supervisor.socket < 0)
        return;
    // A manager that reads no more must not hold the daemon: the datagram is dropped.
    (void)::send(supervisor.socket, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void tell_watchdog(const Supervisor& supervisor)
{
    if (supervisor.watchdog_ms > 0)
        tell_supervisor(supervisor, "WATCHDOG=1");
}

void tell_supervisor_outcome(const Supervisor& supervisor, ExchangeOutcome outcome, std::string_view address)
{
    std::array<char, kStatusSize> buf{};
    TextOut status{buf};
    const bool updated = outcome == ExchangeOutcome::updated || outcome == ExchangeOutcome::updated_with_error_code;
    status.text("STATUS=last cycle: ").text(outcome_words(outcome));
    if (address.empty())
        status.text("; no address accepted yet");
    else
        status.text(updated ? ", address " : "; last accepted address ").text(address);
    if (!status.cut())
        tell_supervisor(supervisor, status.view());
}
