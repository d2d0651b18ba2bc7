// Who holds a lock's abstract Unix names, as the kernel's list of sockets says (sock_diag),
// without connecting to them: a holder whose queue is full cannot hide who it is.
#pragma once
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct LockHolder {
    bool found = false;
    uid_t uid = 0;
    std::uint32_t inode = 0;
    std::array<char, 108> name{};  // the abstract name, without its leading zero
    std::size_t name_size = 0;
};

// Reads the list of this network namespace's Unix sockets and finds, in holder, one whose
// abstract name is name, or name followed by '/' and more, whose owner trusted(uid) accepts,
// other than the socket with inode skip (0 for none). Sets name_taken when a socket of any
// owner has name itself. Returns 0, or the errno that kept the list from being read
// (EOPNOTSUPP for a kernel before 5.3, which does not say who owns each socket).
[[nodiscard]] int find_lock_holder(std::string_view name, bool (*trusted)(uid_t), std::uint32_t skip,
                                   LockHolder& holder, bool& name_taken);
