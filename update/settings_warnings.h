// Warnings about values that the exchange would use as written, though they are most likely
// mistakes: a separator or quotes taken into the value, a path or a host written as a URL,
// a key that plain mode never uses.
#pragma once

// Prints one warning per setting that looks mistaken to descriptor out. What the daemon does
// with the settings is not changed. Returns how many warnings it printed.
int warn_about_likely_mistakes(int out);
