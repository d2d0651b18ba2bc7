// The filter program itself, run by a small BPF interpreter here on the numbers of the target
// it was built for: the calls a cycle makes through either C library are allowed, the ones it
// never makes are killed. The kernel cannot show this under qemu-user, which refuses the
// filter, so each cross suite checks its own target's list this way.
#include <gtest/gtest.h>

#include "tests/fence/syscall_filter_cases.h"

namespace {

using filter_cases::Call;
using filter_cases::kAllowed;
using filter_cases::kArch;
using filter_cases::kKilled;
using filter_cases::verdict;

TEST(SyscallFilterProgram, AllowsWhatACycleMakesOnThisTarget)
{
    for (const Call& c : kAllowed) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdict(c.nr, c.first, c.second), SECCOMP_RET_ALLOW);
    }
}

TEST(SyscallFilterProgram, KillsWhatACycleNeverMakesOnThisTarget)
{
    for (const Call& c : kKilled) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdict(c.nr, c.first, c.second), SECCOMP_RET_KILL_PROCESS);
    }
    // Any call of another architecture.
    EXPECT_EQ(verdict(SYS_read, 0, 0, kArch ^ 1U), SECCOMP_RET_KILL_PROCESS);
}

TEST(SyscallFilterProgram, AnswersCloneThreeAsUnknown)
{
#ifdef SYS_clone3
    EXPECT_EQ(verdict(SYS_clone3), SECCOMP_RET_ERRNO | ENOSYS);
#endif
    EXPECT_EQ(verdict(-1), SECCOMP_RET_ALLOW);  // no call at all: the kernel answers ENOSYS
}

}  // namespace
