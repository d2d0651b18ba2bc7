// What a hook's run leaves behind outside its process group: a child that called setsid or
// setpgid, or a daemon it started. The hook process is their subreaper, so they come back to
// it as its children once their parents are gone.
#pragma once

// Kills every child of the calling process, and the children those leave behind, and reaps
// them all. To be called when no run of the program is under way, so that every child left
// is a stray. Where the kernel does not list a process's children (no /proc), nothing is done.
void end_strays();
