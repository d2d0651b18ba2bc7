// The daemon's own IPv4 name lookup, for static builds whose C library's resolver would be
// most of the program: the hosts file, then the name servers of resolv.conf.
#pragma once
#include <netinet/in.h>

#include <string_view>

#include "lookup/resolv_conf.h"

// Asks the name servers of config for name's A record: with fewer than ndots dots, name
// in each search domain in turn and then name alone; otherwise name alone (and a name
// ending with a dot never goes into a search domain). A query goes to every server at
// once, and again after timeout seconds, attempts times in all; a truncated reply is
// asked again over TCP of the server that sent it, whose answer is awaited until the
// lookup's limit (kLookupSeconds). Only "no such name" or "no address"
// leads on to the next name; a lookup no server answered ends there.
[[nodiscard]] bool ask_name_servers(const ResolverConfig& config, std::string_view name, in_addr& address);

// name's address: name itself when it is written as numbers, else from /etc/hosts, else
// from the name servers /etc/resolv.conf names.
[[nodiscard]] bool look_up_name(std::string_view name, in_addr& address);
