// What was said in an exchange, shown to the user of a one-shot run (--once --verbose):
// the request and the answer, with every secret masked.
#pragma once
#include <span>
#include <string_view>

#include "update/request.h"

// The password and the key: never shown, wherever they appear.
struct Secrets {
    std::string_view password;
    std::string_view key;
};

// Shows the request that was sent for fields on descriptor out (nothing for -1): the header
// as sent, and the body as it was before scrambling, with the password masked. The
// scrambled bytes themselves are not shown: with the body's fixed text beside them they
// would give the key away.
void show_request(int out, const RequestFields& fields, PayloadMode mode, Secrets secrets);

// Shows the answer as received on out (nothing for -1), and in scrambled mode the body as
// restored, in place of the scrambled bytes, for the reason above.
void show_answer(int out, PayloadMode mode, std::span<const char> received, Secrets secrets);
