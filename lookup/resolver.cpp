// Looks the update server's name up in a short-lived child process the daemon can kill.
//
// The system resolver has no time limit of its own that holds: a name server that answers
// "truncated" and then holds the TCP connection leaves it in a read forever. Only a process
// can be stopped in the middle of that call, so the lookup gets one of its own and hands
// back four bytes through a pipe.
#include "lookup/resolver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/fork.h"
#include "base/signals.h"
#include "base/unique_fd.h"
#include "base/wait.h"
#if defined(DDNSD_OWN_LOOKUP)
#include "lookup/dns_lookup.h"
#include "lookup/dotted_address.h"
#endif

const char* lookup_refused = nullptr;

namespace {

// The files a lookup reads first, and the exit status (plus the file's place here) of a
// child that may not read one.
constexpr const char* kLookupFiles[] = {"/etc/hosts", "/etc/resolv.conf"};
constexpr int kRefusedStatus = 10;

// A file the fence or its mode refuses is not a missing one: both C libraries' resolvers
// would go on without it and quietly ask 127.0.0.1.
void end_if_refused()
{
    for (std::size_t i = 0; i < std::size(kLookupFiles); ++i) {
        const UniqueFd fd{::open(kLookupFiles[i], O_RDONLY | O_CLOEXEC)};
        if (!fd && (errno == EACCES || errno == EPERM))
            ::_exit(kRefusedStatus + static_cast<int>(i));
    }
}

// The child: one blocking lookup, the first IPv4 address into the pipe, and out. It leaves
// through _exit so that nothing of the daemon's (buffers, exit handlers) runs twice. The
// static builds look the name up themselves (update/dns_lookup.h), still in this child: it
// bounds the lookup and keeps the reading of what name servers send apart from the daemon.
[[noreturn]] void look_up(const char* server, int answer_fd, pid_t daemon)
{
    // Killed with the daemon, so a hung lookup never outlives it; the check closes the
    // window in which the daemon could have died before the request took effect.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != daemon)
        ::_exit(1);
    leave_signals_to_parent();
    end_if_refused();
#if defined(DDNSD_OWN_LOOKUP)
    in_addr found{};
    if (!look_up_name(server, found))
        ::_exit(1);
    ::_exit(::write(answer_fd, &found, sizeof found) == sizeof found ? 0 : 1);
#else
    const hostent* host = ::gethostbyname(server);
    if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != sizeof(in_addr) ||
        host->h_addr_list[0] == nullptr)
        ::_exit(1);
    // Four bytes are fewer than PIPE_BUF: the write is whole or not at all.
    ::_exit(::write(answer_fd, host->h_addr_list[0], sizeof(in_addr)) == sizeof(in_addr) ? 0 : 1);
#endif
}

// Collects what the child writes until it ends (end of file on the pipe) or the deadline
// passes. The answer counts only when the child has ended after writing exactly four bytes.
// Waiting for the end rather than for the bytes lets the child finish its own exit instead
// of being killed in it, which costs nothing and keeps tools that follow forks whole.
[[nodiscard]] int read_answer(int fd, in_addr& address, int seconds)
{
    const Deadline deadline{seconds};
    std::array<char, sizeof(in_addr) + 1> bytes{};  // one more, to see a longer answer
    std::size_t got = 0;
    for (;;) {
        if (wait_for_fd(fd, POLLIN, deadline) != WaitResult::ready)
            return 1;
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
        if (got == bytes.size())
            return 1;
    }
    if (got != sizeof(in_addr))
        return 1;
    std::memcpy(&address, bytes.data(), sizeof(in_addr));
    return 0;
}

// Whatever the child is doing, it ends here and leaves no zombie behind; a file it was
// refused goes into lookup_refused.
void end_child(pid_t child)
{
    (void)::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const int file = WIFEXITED(status) ? WEXITSTATUS(status) - kRefusedStatus : -1;
    if (file >= 0 && file < static_cast<int>(std::size(kLookupFiles)))
        lookup_refused = kLookupFiles[file];
}

}  // namespace

int resolve_server(const char* server, in_addr& address, int seconds)
{
    lookup_refused = nullptr;
#if defined(DDNSD_OWN_LOOKUP)
    // The same forms as inet_addr, without the C library's number parsing.
    if (parse_dotted(server, address))
        return 0;
#else
    const in_addr_t dotted = ::inet_addr(server);
    if (dotted != INADDR_NONE) {
        address.s_addr = dotted;
        return 0;
    }
#endif
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        return 1;
    UniqueFd read_end{ends[0]};
    UniqueFd write_end{ends[1]};
    const pid_t daemon = ::getpid();
    const pid_t child = fork_child();
    if (child < 0)
        return 1;
    if (child == 0) {
        read_end.reset();
        look_up(server, write_end.get(), daemon);
    }
    // Only the child may hold the writing end, or its exit would not show as end of file.
    write_end.reset();
    const int result = read_answer(read_end.get(), address, seconds);
    end_child(child);
    return result;
}
