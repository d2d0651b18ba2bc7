// The watch on this machine's IPv4 addresses and default route: the kernel's word that the
// address the update server sees may have moved.
#pragma once
#include <span>

// Opens a netlink route socket that hears of IPv4 addresses and routes coming and going.
// No privilege is needed. Returns the socket, to be kept for the daemon's whole life, or -1
// after one warning on standard error.
[[nodiscard]] int open_address_watch();

enum class WatchNews { none, change, broken };

// Reads what waits on the watch, without waiting: change when it held a change that can
// move the address the server sees, broken when the socket can no longer be read.
[[nodiscard]] WatchNews read_address_watch(int fd);

// Whether the messages of one datagram from the kernel hold such a change: an IPv4 address
// that came or went on an interface other than the loopback, or the main table's IPv4
// default route.
[[nodiscard]] bool holds_address_change(std::span<const unsigned char> datagram);
