// Finds the update server's IPv4 address with the system resolver, within a hard time limit.
#pragma once
#include <netinet/in.h>

// The longest a lookup may take, whatever the name servers do.
inline constexpr int kLookupSeconds = 15;

// The server's address: a dotted address as inet_addr reads it, without any lookup;
// otherwise the first IPv4 address gethostbyname gives for the name, in the order the hosts
// file or the name server gave it (in the static musl builds, look_up_name's instead, which
// reads 255.255.255.255 as an address too). The lookup runs in a child process that is killed and
// reaped once seconds have passed. Returns 1 when there is no address by then, or when the
// process cannot be started.
// When the lookup failed because the hosts file or resolv.conf may not be read (as opposed
// to missing), that file's path is left in lookup_refused; otherwise it is null.
[[nodiscard]] int resolve_server(const char* server, in_addr& address, int seconds);
extern const char* lookup_refused;
