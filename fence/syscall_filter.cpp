// A seccomp filter written as plain BPF from the target's own system-call numbers. It
// loads the architecture first and kills a stranger, then allows each call a cycle makes,
// checks the arguments of the few that could do more than a cycle asks of them, and kills
// the process on anything else: a compromise ends loudly, and the service manager or the
// container's restart policy brings a fresh daemon.
#include "fence/syscall_filter.h"

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <array>
#include <cerrno>

// musl names the 32-bit targets' calls with a 32-bit time_t after it; they are the same calls.
#if !defined(__NR_clock_gettime) && defined(__NR_clock_gettime32)
#define __NR_clock_gettime __NR_clock_gettime32
#endif
#if !defined(__NR_gettimeofday) && defined(__NR_gettimeofday_time32)
#define __NR_gettimeofday __NR_gettimeofday_time32
#endif
#if !defined(__NR_clock_nanosleep) && defined(__NR_clock_nanosleep_time32)
#define __NR_clock_nanosleep __NR_clock_nanosleep_time32
#endif
#if !defined(__NR_timerfd_settime) && defined(__NR_timerfd_settime32)
#define __NR_timerfd_settime __NR_timerfd_settime32
#endif

namespace {

#if defined(__x86_64__)
#include <asm/unistd.h>  // __X32_SYSCALL_BIT, which musl's numbers leave out
constexpr __u32 kArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr __u32 kArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr __u32 kArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && defined(__ARMEB__)
constexpr __u32 kArch = AUDIT_ARCH_ARMEB;
#elif defined(__arm__)
constexpr __u32 kArch = AUDIT_ARCH_ARM;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr __u32 kArch = AUDIT_ARCH_RISCV64;
#elif defined(__mips__) && defined(_MIPSEL) && _MIPS_SIM == _ABIO32
constexpr __u32 kArch = AUDIT_ARCH_MIPSEL;
#elif defined(__mips__) && defined(_MIPSEB) && _MIPS_SIM == _ABIO32
constexpr __u32 kArch = AUDIT_ARCH_MIPS;
#else
#error "no system-call filter for this architecture: add its AUDIT_ARCH_ value"
#endif

// Calls a cycle makes with any arguments, each under the step that needs it. A name only
// some targets have stands under #ifdef: the 32-bit ones have their time64 and 64-bit
// offset variants, the older ones the calls the newer replaced with an "at" form.
constexpr int kAllowed[] = {
    // The activity log and standard error: open, look, write, empty, close; a write to a
    // standard error that stays full is cut short by the interval timer.
    __NR_openat, __NR_read, __NR_write, __NR_writev, __NR_lseek, __NR_ftruncate, __NR_close, __NR_fcntl,
    __NR_setitimer,
    // The lock: starts refused since the last cycle are let go (their connections taken).
    __NR_accept4,
#ifdef __NR_open
    __NR_open,
#endif
#ifdef __NR_fstat
    __NR_fstat,
#endif
#ifdef __NR_newfstatat
    __NR_newfstatat,
#endif
#ifdef __NR_fstat64
    __NR_fstat64,
#endif
#ifdef __NR_fstatat64
    __NR_fstatat64,
#endif
#ifdef __NR_stat
    __NR_stat,
#endif
#ifdef __NR_stat64
    __NR_stat64,
#endif
#ifdef __NR_statx
    __NR_statx,
#endif
#ifdef __NR__llseek
    __NR__llseek,
#endif
#ifdef __NR_ftruncate64
    __NR_ftruncate64,
#endif
#ifdef __NR_fcntl64
    __NR_fcntl64,
#endif
    // The time stamp: the clock, and the zone file read afresh each cycle.
    __NR_clock_gettime, __NR_gettimeofday,
#ifdef __NR_clock_gettime64
    __NR_clock_gettime64,
#endif
#ifdef __NR_time
    __NR_time,
#endif
    // The lookup: a pipe and a child that may be killed and is reaped.
    __NR_pipe2, __NR_wait4, __NR_kill, __NR_getpid, __NR_getppid,
#ifdef __NR_fork
    __NR_fork,
#endif
    // The lookup child: the C library's resolver and NSS (nsswitch.conf, hosts, resolv.conf,
    // nscd's socket, whose answers glibc reads with readv, plug-ins it may load), or the
    // static builds' own DNS over UDP and TCP.
    __NR_readv, __NR_pread64, __NR_faccessat, __NR_munmap, __NR_mprotect, __NR_madvise, __NR_brk,
    __NR_uname, __NR_getrandom, __NR_set_robust_list,
#ifdef __NR_getuid32
    // Where the ids once had 16 bits, both C libraries call the 32-bit forms.
    __NR_getuid32, __NR_geteuid32, __NR_getgid32, __NR_getegid32,
#else
    __NR_getuid, __NR_geteuid, __NR_getgid, __NR_getegid,
#endif
    __NR_bind, __NR_getsockname, __NR_getpeername, __NR_setsockopt, __NR_sendmmsg, __NR_sendmsg, __NR_recvmsg,
#ifdef __NR_mmap
    __NR_mmap,
#endif
#ifdef __NR_mmap2
    __NR_mmap2,
#endif
#ifdef __NR_faccessat2
    __NR_faccessat2,
#endif
#ifdef __NR_access
    __NR_access,
#endif
#ifdef __NR_rseq
    __NR_rseq,
#endif
    // The exchange: connect, send, receive, each waited for with a deadline.
    __NR_connect, __NR_sendto, __NR_recvfrom, __NR_getsockopt, __NR_ppoll,
#ifdef __NR_poll
    __NR_poll,
#endif
#ifdef __NR_ppoll_time64
    __NR_ppoll_time64,
#endif
#ifdef __NR_send
    __NR_send,
#endif
#ifdef __NR_recv
    __NR_recv,
#endif
#if defined(__i386__)
    // glibc on i386 still reaches the socket calls through it; on the other 32-bit targets
    // both C libraries make the socket calls themselves, and it stays out.
    __NR_socketcall,
#endif
    // The pause, and the signals that stop it or bring the next cycle; its timer, opened
    // before the fence, is set to each pause's end; the watch on the addresses, a netlink
    // socket opened before the fence, is read with recvfrom and waited for with ppoll.
    __NR_clock_nanosleep, __NR_nanosleep, __NR_rt_sigaction, __NR_rt_sigprocmask, __NR_rt_sigreturn,
    __NR_restart_syscall, __NR_futex, __NR_timerfd_settime,
#ifdef __NR_timerfd_settime64
    __NR_timerfd_settime64,
#endif
    // What memcheck, which runs the daemon's code on a scheduler and signal machinery of its
    // own, adds to the calls above: it looks for pending signals without waiting, yields,
    // and gives a forked child a new pipe for its lock. None reaches beyond the process.
    __NR_rt_sigtimedwait, __NR_sched_yield,
#ifdef __NR_rt_sigtimedwait_time64
    __NR_rt_sigtimedwait_time64,
#endif
#ifdef __NR_pipe
    __NR_pipe,
#endif
#ifdef __NR_clock_nanosleep_time64
    __NR_clock_nanosleep_time64,
#endif
#ifdef __NR_futex_time64
    __NR_futex_time64,
#endif
#ifdef __NR_sigreturn
    __NR_sigreturn,
#endif
    // The end: exit, and an abort that still shows as one.
    __NR_exit, __NR_exit_group, __NR_gettid, __NR_tgkill,
#if defined(DDNSD_SANITIZED)
    // The sanitizers' run-time, in the test builds only: its own signal stacks, its prctl
    // queries, and the leak check at exit, which stops the process from a traced clone.
    __NR_sigaltstack, __NR_prctl, __NR_ptrace, __NR_getdents64, __NR_sched_getaffinity,
    __NR_process_vm_readv, __NR_readlinkat, __NR_dup, __NR_dup3,
#ifdef __NR_dup2
    __NR_dup2,
#endif
#ifdef __NR_readlink
    __NR_readlink,
#endif
#ifdef __NR_getdents
    __NR_getdents,
#endif
#endif
};

// The sockets a cycle opens: TCP and UDP over IPv4, and what NSS may use (IPv6, nscd's
// local socket, netlink for the addresses of this machine).
constexpr __u32 kFamilies[] = {AF_INET, AF_INET6, AF_UNIX, AF_NETLINK};

// A child with namespaces of its own would be a way around the filter's view of the world.
constexpr __u32 kNamespaceFlags =
    CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWCGROUP;

// The low words of the first two arguments, where the flags, the family, the option and the
// request are.
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr __u32 kFirstArgument = offsetof(seccomp_data, args) + 4;
#else
constexpr __u32 kFirstArgument = offsetof(seccomp_data, args);
#endif
constexpr __u32 kSecondArgument = kFirstArgument + sizeof(__u64);

constexpr std::size_t kHead = 5;       // architecture, its check, its kill, the number, no call
#if defined(__x86_64__)
constexpr std::size_t kX32 = 1;        // x32 numbers on the 64-bit architecture value
#else
constexpr std::size_t kX32 = 0;
#endif
constexpr std::size_t kPrctl = 3;      // only PR_SET_PDEATHSIG, the lookup child's own
constexpr std::size_t kClone = 3;      // fork, never a new namespace
constexpr std::size_t kIoctl = 4;      // FIONREAD (the C library's resolver sizes a reply) and
                                       // SIOCGIFINDEX (the static lookup's name server on a
                                       // named interface)
constexpr std::size_t kSocket = 2 + std::size(kFamilies);
#ifdef __NR_clone3
constexpr std::size_t kClone3 = 1;     // its flags sit behind a pointer: say "no clone3"
#else
constexpr std::size_t kClone3 = 0;
#endif
constexpr std::size_t kTail = 3;       // kill, allow, ENOSYS
constexpr std::size_t kLength = kHead + kX32 + std::size(kAllowed) + kPrctl + kClone + kIoctl + kSocket + kClone3 + kTail;
constexpr std::size_t kKill = kLength - 3;
constexpr std::size_t kAllow = kLength - 2;
constexpr std::size_t kNoSuchCall = kLength - 1;

constexpr sock_filter statement(__u16 code, __u32 k) { return sock_filter{code, 0, 0, k}; }

// A jump from instruction at to target, or to the next one when target is 0.
constexpr sock_filter jump(__u16 code, __u32 k, std::size_t at, std::size_t if_true, std::size_t if_false)
{
    const auto offset = [at](std::size_t target) { return static_cast<__u8>(target == 0 ? 0 : target - at - 1); };
    return sock_filter{code, offset(if_true), offset(if_false), k};
}

constexpr std::array<sock_filter, kLength> build()
{
    std::array<sock_filter, kLength> p{};
    std::size_t i = 0;
    p[i] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)), ++i;
    p[i] = jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, i, i + 2, 0), ++i;
    p[i] = statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS), ++i;
    p[i] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)), ++i;
    // -1, the number of no call: a tracer that skips a call to make it fail (strace's fault
    // injection) leaves it, and the kernel answers ENOSYS without doing anything.
    p[i] = jump(BPF_JMP | BPF_JEQ | BPF_K, ~0U, i, kAllow, 0), ++i;
#if defined(__x86_64__)
    p[i] = jump(BPF_JMP | BPF_JGE | BPF_K, __X32_SYSCALL_BIT, i, kKill, 0), ++i;
#endif
    for (const int nr : kAllowed)
        p[i] = jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), i, kAllow, 0), ++i;
    p[i] = jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, i, 0, i + kPrctl), ++i;
    p[i] = statement(BPF_LD | BPF_W | BPF_ABS, kFirstArgument), ++i;
    p[i] = jump(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_PDEATHSIG, i, kAllow, kKill), ++i;
    p[i] = jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, i, 0, i + kClone), ++i;
    p[i] = statement(BPF_LD | BPF_W | BPF_ABS, kFirstArgument), ++i;
    p[i] = jump(BPF_JMP | BPF_JSET | BPF_K, kNamespaceFlags, i, kKill, kAllow), ++i;
    p[i] = jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, i, 0, i + kIoctl), ++i;
    p[i] = statement(BPF_LD | BPF_W | BPF_ABS, kSecondArgument), ++i;
    p[i] = jump(BPF_JMP | BPF_JEQ | BPF_K, FIONREAD, i, kAllow, 0), ++i;
    p[i] = jump(BPF_JMP | BPF_JEQ | BPF_K, SIOCGIFINDEX, i, kAllow, kKill), ++i;
    p[i] = jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, i, 0, i + kSocket), ++i;
    p[i] = statement(BPF_LD | BPF_W | BPF_ABS, kFirstArgument), ++i;
    for (const __u32 family : kFamilies) {
        const bool last = family == kFamilies[std::size(kFamilies) - 1];
        p[i] = jump(BPF_JMP | BPF_JEQ | BPF_K, family, i, kAllow, last ? kKill : 0), ++i;
    }
#ifdef __NR_clone3
    p[i] = jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, i, kNoSuchCall, kKill), ++i;
#endif
    p[kKill] = statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    p[kAllow] = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    p[kNoSuchCall] = statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS);
    return p;
}

constexpr std::array<sock_filter, kLength> kProgram = build();
// Every jump is one byte: the program must stay short enough for each to reach the end.
static_assert(kLength < 256);

}  // namespace

std::span<const sock_filter> syscall_filter() { return kProgram; }

int install_syscall_filter(const char*& step)
{
    step = "no_new_privs";
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return errno;
    // prctl rather than seccomp(2): a service manager's filter that allows ordinary services
    // prctl may not allow seccomp, and one thread needs no synchronising.
    step = "seccomp";
    sock_fprog program{static_cast<unsigned short>(kProgram.size()), const_cast<sock_filter*>(kProgram.data())};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0 ? 0 : errno;
}
