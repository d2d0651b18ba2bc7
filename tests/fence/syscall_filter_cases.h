// The filter program run by a small BPF interpreter on the numbers of the target it was
// built for, and the calls it must allow and kill there: shared by the GoogleTest program of
// the glibc builds and the plain check of the static musl builds, which have no GoogleTest.
#pragma once
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "fence/syscall_filter.h"

namespace filter_cases {

inline constexpr std::uint32_t kBadProgram = 0xdeadbeef;

// Runs program on data as the kernel does, for the instructions the filter uses: word loads
// from the call's data, jumps on equal, greater or equal and set bits, and returns.
inline std::uint32_t run(std::span<const sock_filter> program, const seccomp_data& data)
{
    std::uint32_t a = 0;
    for (std::size_t pc = 0; pc < program.size(); ++pc) {
        const sock_filter& i = program[pc];
        switch (i.code) {
        case BPF_LD | BPF_W | BPF_ABS:
            if (i.k % 4 != 0 || i.k + 4 > sizeof data)
                return kBadProgram;
            std::memcpy(&a, reinterpret_cast<const char*>(&data) + i.k, sizeof a);
            break;
        case BPF_JMP | BPF_JEQ | BPF_K: pc += a == i.k ? i.jt : i.jf; break;
        case BPF_JMP | BPF_JGE | BPF_K: pc += a >= i.k ? i.jt : i.jf; break;
        case BPF_JMP | BPF_JSET | BPF_K: pc += (a & i.k) != 0 ? i.jt : i.jf; break;
        case BPF_RET | BPF_K: return i.k;
        default: return kBadProgram;
        }
    }
    return kBadProgram;  // ran off the end, which the kernel refuses
}

#if defined(__x86_64__)
inline constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
inline constexpr std::uint32_t kArch = AUDIT_ARCH_ARM;
#elif defined(__riscv)
inline constexpr std::uint32_t kArch = AUDIT_ARCH_RISCV64;
#elif defined(__mips__) && defined(_MIPSEB)
inline constexpr std::uint32_t kArch = AUDIT_ARCH_MIPS;
#elif defined(__mips__)
inline constexpr std::uint32_t kArch = AUDIT_ARCH_MIPSEL;
#elif defined(__i386__)
inline constexpr std::uint32_t kArch = AUDIT_ARCH_I386;
#endif

inline std::uint32_t verdict(long nr, std::uint64_t first = 0, std::uint64_t second = 0, std::uint32_t arch = kArch)
{
    seccomp_data data{};
    data.nr = static_cast<int>(nr);
    data.arch = arch;
    data.args[0] = first;
    data.args[1] = second;
    return run(syscall_filter(), data);
}

struct Call {
    const char* name;
    long nr;
    std::uint64_t first;
    std::uint64_t second;
};

// What a cycle makes through glibc or musl on this target (the C libraries' own names for
// them, as qemu-user's -strace shows them), with the arguments the filter looks at.
inline const Call kAllowed[] = {
    {"openat", SYS_openat, 0, 0},
    {"read", SYS_read, 0, 0},
    {"readv (nscd's answers)", SYS_readv, 0, 0},
    {"write", SYS_write, 0, 0},
    {"writev", SYS_writev, 0, 0},
    {"close", SYS_close, 0, 0},
    {"connect", SYS_connect, 0, 0},
    {"sendto", SYS_sendto, 0, 0},
    {"recvfrom", SYS_recvfrom, 0, 0},
    {"recvmsg", SYS_recvmsg, 0, 0},
    {"getsockopt", SYS_getsockopt, 0, 0},
    {"setsockopt", SYS_setsockopt, 0, 0},
    {"bind", SYS_bind, 0, 0},
    {"getsockname", SYS_getsockname, 0, 0},
    {"accept4", SYS_accept4, 0, 0},
    {"socket AF_INET", SYS_socket, AF_INET, 0},
    {"socket AF_INET6", SYS_socket, AF_INET6, 0},
    {"socket AF_UNIX", SYS_socket, AF_UNIX, 0},
    {"socket AF_NETLINK", SYS_socket, AF_NETLINK, 0},
    {"prctl PR_SET_PDEATHSIG", SYS_prctl, PR_SET_PDEATHSIG, 0},
    {"clone for fork", SYS_clone, SIGCHLD, 0},
    {"ioctl FIONREAD", SYS_ioctl, 0, FIONREAD},
    {"wait4", SYS_wait4, 0, 0},
    {"kill", SYS_kill, 0, 0},
    {"pipe2", SYS_pipe2, 0, 0},
    {"exit_group", SYS_exit_group, 0, 0},
#ifdef SYS_getuid32
    {"getuid32", SYS_getuid32, 0, 0},
    {"geteuid32", SYS_geteuid32, 0, 0},
    {"getgid32", SYS_getgid32, 0, 0},
    {"getegid32", SYS_getegid32, 0, 0},
#else
    {"getuid", SYS_getuid, 0, 0},
    {"geteuid", SYS_geteuid, 0, 0},
    {"getgid", SYS_getgid, 0, 0},
    {"getegid", SYS_getegid, 0, 0},
#endif
#ifdef SYS_send
    {"send", SYS_send, 0, 0},
    {"recv", SYS_recv, 0, 0},
#endif
#ifdef SYS_poll
    {"poll", SYS_poll, 0, 0},
#endif
#ifdef SYS_ppoll
    {"ppoll", SYS_ppoll, 0, 0},
#endif
#ifdef SYS_ppoll_time64
    {"ppoll_time64", SYS_ppoll_time64, 0, 0},
#endif
#ifdef SYS_clock_gettime64
    {"clock_gettime64", SYS_clock_gettime64, 0, 0},
#endif
#ifdef SYS_mmap2
    {"mmap2", SYS_mmap2, 0, 0},
#endif
#ifdef SYS_mmap
    {"mmap", SYS_mmap, 0, 0},
#endif
#ifdef SYS_fcntl64
    {"fcntl64", SYS_fcntl64, 0, 0},
#endif
#ifdef SYS_statx
    {"statx", SYS_statx, 0, 0},
#endif
};

// What a cycle never makes: among them the calls no C library of this target makes for a
// cycle (socketcall, the 16-bit ids), which a compromise could still use.
inline const Call kKilled[] = {
    {"execve", SYS_execve, 0, 0},
#if !defined(DDNSD_SANITIZED)
    // The sanitizers' run-time needs these, in the test builds only.
    {"ptrace", SYS_ptrace, 0, 0},
    {"prctl PR_SET_DUMPABLE", SYS_prctl, PR_SET_DUMPABLE, 0},
#endif
    {"mount", SYS_mount, 0, 0},
    {"setresuid", SYS_setresuid, 0, 0},
    {"unshare", SYS_unshare, 0, 0},
    {"bpf", SYS_bpf, 0, 0},
    {"socket AF_PACKET", SYS_socket, AF_PACKET, 0},
    {"clone into a new network namespace", SYS_clone, CLONE_NEWNET | SIGCHLD, 0},
    {"ioctl TIOCSTI", SYS_ioctl, 0, TIOCSTI},
#if defined(SYS_socketcall) && !defined(__i386__)
    {"socketcall", SYS_socketcall, 0, 0},
#endif
#ifdef SYS_getuid32
    {"16-bit getuid", SYS_getuid, 0, 0},
    {"16-bit geteuid", SYS_geteuid, 0, 0},
    {"16-bit getgid", SYS_getgid, 0, 0},
    {"16-bit getegid", SYS_getegid, 0, 0},
#endif
};

}  // namespace filter_cases
