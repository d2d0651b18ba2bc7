// Reads a user namespace's id maps, to tell which ids a process in it can take at all.
#pragma once

inline constexpr const char* kUidMapPath = "/proc/self/uid_map";
inline constexpr const char* kGidMapPath = "/proc/self/gid_map";

// Whether the map at map_path ("inside outside count" a line) holds id. A map that cannot
// be read holds every id, as the first namespace's does: where /proc is missing, the set*id
// calls are left to say no.
[[nodiscard]] bool id_is_mapped(const char* map_path, unsigned id);

// Whether the map holds any id but 0: false in a namespace made for one unprivileged user,
// whose root is that user outside and who has no other id to give.
[[nodiscard]] bool maps_more_than_root(const char* map_path);
