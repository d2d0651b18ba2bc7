// Becoming the user that -u names, for good.
#pragma once
#include "base/text_out.h"
#include "fence/account.h"

// Whether the process may become account: root may become anyone, any other starter only
// itself. Returns 0, or 1 with the reason in problem.
[[nodiscard]] int may_switch_to(const Account& account, TextOut& problem);

// Drops every supplementary group, then sets all three group ids and all three user ids to
// the account's, then makes sure root cannot come back. A starter that is not root may only
// name itself. Returns 0, or 1 with the reason in problem.
[[nodiscard]] int switch_user(const Account& account, TextOut& problem);
