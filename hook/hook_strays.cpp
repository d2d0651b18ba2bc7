// Ends the strays of a hook's run by the list of children the kernel keeps for the hook
// process, which is their subreaper.
#include "hook/hook_strays.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/text_out.h"
#include "base/unique_fd.h"

namespace {

constexpr std::size_t kChildrenPath = 48;
constexpr std::size_t kReadSize = 256;
constexpr int kMostDigits = 10;
// Each sweep kills what is listed; what those leave behind is listed at the next one. Past
// this many, a tree that keeps growing is left to the hook process's own end.
constexpr int kSweeps = 200;
constexpr timespec kBetweenSweeps{0, 10'000'000};

// Sends SIGKILL to each child the kernel lists for this process (of one thread). Returns how
// many it listed, or -1 when the list cannot be read. A listed child cannot have been
// replaced by another process of the same number: it is ours until it is reaped.
int kill_children()
{
    std::array<char, kChildrenPath> path{};
    TextOut name{path};
    name.text("/proc/self/task/").number(::getpid()).text("/children");
    const UniqueFd list{name.cut() ? -1 : ::open(path.data(), O_RDONLY | O_CLOEXEC)};
    if (!list)
        return -1;
    int listed = 0;
    long pid = 0;
    int digits = 0;
    const auto end_of_number = [&] {
        if (digits > 0 && digits <= kMostDigits && pid > 0) {
            (void)::kill(static_cast<pid_t>(pid), SIGKILL);
            ++listed;
        }
        pid = 0;
        digits = 0;
    };
    std::array<char, kReadSize> text{};
    for (;;) {
        const ssize_t n = ::read(list.get(), text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = text[static_cast<std::size_t>(i)];
            if (c < '0' || c > '9') {
                end_of_number();
            } else if (++digits <= kMostDigits) {
                pid = pid * 10 + (c - '0');
            }
        }
    }
    end_of_number();
    return listed;
}

}  // namespace

void end_strays()
{
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
        const int listed = kill_children();
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (listed <= 0)
            return;
        (void)::nanosleep(&kBetweenSweeps, nullptr);
    }
}
