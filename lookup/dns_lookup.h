// The daemon's own IPv4 name lookup, for static builds whose C library's resolver would be
// most of the program: the hosts file, then the name servers of resolv.conf.
#pragma once
#include <netinet/in.h>

#include <string_view>

#include "lookup/resolv_conf.h"

// Asks the name servers of config for name's A record, in the order the C library's
// resolver tries the candidates: a name with at least ndots dots (or ending with a dot)
// alone first; then, unless it ends with a dot, name in each search domain (one dot in
// front of a domain left out), on to the next domain after "no such name", "no address" or
// SERVFAIL, and to name alone after silence, REFUSED, a reply that cannot be read or a
// name too long to ask for; last name alone if it was not asked yet. A reply with records
// but no address (a CNAME alone) ends the whole search without one. Each
// candidate goes to the servers in their order, the next one after timeout seconds of
// silence or a failure, all of them attempts times in all; "no such name" or an address
// from one ends it, and with use-vc any reply does, SERVFAIL and REFUSED too. A truncated reply is asked again over TCP of the server that sent it
// (with use-vc, TCP from the start), whose answer is awaited until the lookup's limit
// (kLookupSeconds). Answers are read whole, up to 64 KiB.
[[nodiscard]] bool ask_name_servers(const ResolverConfig& config, std::string_view name, in_addr& address);

// name's address: name itself when it is written as numbers, else from /etc/hosts, else
// from the name servers /etc/resolv.conf names.
[[nodiscard]] bool look_up_name(std::string_view name, in_addr& address);
