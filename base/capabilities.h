// Giving up every capability: what a root daemon holds, and what it could still gain.
#pragma once

// Empties the bounding set (every capability the kernel knows) and the ambient set, so no
// later change of user and no program could bring one back. A process without
// CAP_SETPCAP cannot drop from the bounding set and has no capability to lose: it is left
// as it is. Returns 0, or the errno of what failed.
[[nodiscard]] int drop_capability_bounds();

// Empties the effective, permitted and inheritable sets. Returns 0 or an errno.
[[nodiscard]] int clear_capabilities();
