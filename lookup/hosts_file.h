// Names the hosts file gives an address, read as hosts(5) describes it.
#pragma once
#include <netinet/in.h>

#include <string_view>

// The first line of the file at path whose canonical name or one of whose aliases is name
// (letters of either case alike) and whose address is IPv4 gives address. As the C
// library reads the file for an IPv4 lookup: the address is a dotted quad in its strict
// form ("127.1" or "010.0.0.1" make a line no one's), and of IPv6 addresses ::1 stands for
// 127.0.0.1 and ::ffff:a.b.c.d for a.b.c.d. Text after a # or a NUL byte is not read; lines
// of any length are read. Returns false when no line gives an address.
[[nodiscard]] bool find_in_hosts(const char* path, std::string_view name, in_addr& address);
