// The filter-program test's cases as a plain program, for the static musl builds: they have
// no GoogleTest, and their filter is built from musl's names for the system calls, not
// glibc's. Prints each case that fails and the count; exits 0 only when none failed.
#include <cstdio>

#include "tests/fence/syscall_filter_cases.h"

namespace {

using filter_cases::Call;
using filter_cases::kArch;
using filter_cases::verdict;

[[nodiscard]] bool check(const char* name, std::uint32_t got, std::uint32_t expected)
{
    if (got == expected)
        return true;
    std::printf("FAILED: %s: verdict 0x%08x, expected 0x%08x\n", name, got, expected);
    return false;
}

}  // namespace

int main()
{
    int passed = 0;
    int failed = 0;
    const auto count = [&](bool ok) { ++(ok ? passed : failed); };
    for (const Call& c : filter_cases::kAllowed)
        count(check(c.name, verdict(c.nr, c.first, c.second), SECCOMP_RET_ALLOW));
    for (const Call& c : filter_cases::kKilled)
        count(check(c.name, verdict(c.nr, c.first, c.second), SECCOMP_RET_KILL_PROCESS));
    count(check("read of another architecture", verdict(SYS_read, 0, 0, kArch ^ 1U), SECCOMP_RET_KILL_PROCESS));
#ifdef SYS_clone3
    count(check("clone3", verdict(SYS_clone3), SECCOMP_RET_ERRNO | ENOSYS));
#endif
    count(check("no call at all (-1)", verdict(-1), SECCOMP_RET_ALLOW));
    std::printf("syscall filter program: %d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
