// The texts of the system errors the daemon reports, as glibc words them, without strerror
// and its table of every error in every language.
#pragma once
#include "base/text_out.h"

// Appends the text of errno value error to out: glibc's wording for the errors that opening,
// reading, locking and forking can give, "Unknown error N" for any other.
TextOut& put_error(TextOut& out, int error);
