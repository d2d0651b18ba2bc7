// The configuration handed over by systemd as a credential (LoadCredential=): a copy that
// only the unit's user may read, in the directory $CREDENTIALS_DIRECTORY names.
#pragma once
#include <span>

// Lays $CREDENTIALS_DIRECTORY/name out in out. Returns 0, or 1 after saying on standard
// error why there is no such path (no directory given, a name with a '/').
[[nodiscard]] int credential_path(const char* name, std::span<char> out);
