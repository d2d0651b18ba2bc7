// Start-up's look at the activity log: records that would be dropped are said on the terminal.
#pragma once

// Who looks: a daemon about to start, or --check-config, which opens and creates nothing and
// so can only say what a daemon would meet.
enum class LogLook { start, check };

// Prints one warning to descriptor out (-1: nowhere), naming path, when the daemon could
// not open and write the log there as it will (a symbolic link, more than one link, not a regular file, not
// writable). Creates nothing. Returns 1 if it warned.
int warn_about_log(const char* path, int out, LogLook look = LogLook::start);
