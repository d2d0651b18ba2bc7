// Names the hosts file gives an address, read as hosts(5) describes it.
#pragma once
#include <netinet/in.h>

#include <string_view>

// The first line of the file at path whose canonical name or one of whose aliases is name
// (letters of either case alike) and whose address is IPv4 gives address. Text after a #
// is a comment; lines too long for the reader are skipped. Returns false when no line does.
[[nodiscard]] bool find_in_hosts(const char* path, std::string_view name, in_addr& address);
