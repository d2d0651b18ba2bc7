// Who holds a lock's abstract Unix names, as the kernel's list of sockets says (sock_diag),
// without connecting to them: a holder whose queue is full cannot hide who it is.
#pragma once
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The users besides root and this process's own whose locks are a daemon's of this start's
// kind: the user a root start's daemon changes to, and _ddnsd, the units' user. (uid_t)-1:
// none.
struct LockPeers {
    std::array<uid_t, 2> uids{static_cast<uid_t>(-1), static_cast<uid_t>(-1)};
};

// Whether a lock of uid's is a daemon's: root's, this process's user's, or one of peers'.
[[nodiscard]] bool is_daemon_user(uid_t uid, const LockPeers& peers);

struct LockHolder {
    bool found = false;
    uid_t uid = 0;
    std::uint32_t inode = 0;
    std::array<char, 108> name{};  // the abstract name, without its leading zero
    std::size_t name_size = 0;
};

// Reads the list of this network namespace's Unix sockets and finds, in holder, one whose
// abstract name is name, or name followed by '/' and more, whose owner is a daemon user
// (is_daemon_user with peers), other than the socket with inode skip (0 for none). Sets name_taken when a socket of any
// owner has name itself. Returns 0, or the errno that kept the list from being read
// (EOPNOTSUPP for a kernel before 5.3, which does not say who owns each socket).
[[nodiscard]] int find_lock_holder(std::string_view name, const LockPeers& peers, std::uint32_t skip,
                                   LockHolder& holder, bool& name_taken);
