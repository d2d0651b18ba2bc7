// Warns at start-up when the configuration file, which holds the account password, is open to others.
#pragma once

#include <sys/types.h>

// Prints one warning line to descriptor out (-1: nowhere), naming path and the fix, when
// the file at path can be read or written by its group or by others. Returns 1 if it warned, 0 otherwise (also when
// the file's mode cannot be read: the reader has already said what is wrong with the file).
// A file that only its group may read, where that group is own_group (the daemon's own,
// as root:_ddnsd 0640 gives it to the daemon's user), gives no warning.
int warn_about_conf_mode(const char* path, int out, gid_t own_group = static_cast<gid_t>(-1));
