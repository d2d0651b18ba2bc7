// Priorities on the standard streams: journald reads a "<N>" prefix on each line of a
// stream that $JOURNAL_STREAM names; any other reader (procd, podman logs, a terminal) tells
// the priority by the stream itself.
#pragma once
#include <string_view>

// syslog's levels, as the prefix writes them.
enum class Priority { error = 3, warning = 4, info = 6 };

// Looks once, at start-up, whether standard output and standard error are the stream
// $JOURNAL_STREAM names (its device and inode, "DEV:INO").
void find_journal_streams();

// The prefix a line of priority takes on fd: "<N>" where fd leads to the journal, else empty.
[[nodiscard]] std::string_view priority_prefix(int fd, Priority priority);
