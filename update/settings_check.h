// What the exchange needs from the settings, checked at start-up and again before each exchange.
#pragma once
#include <cstdint>

#include "update/request.h"

// Scrambled when DATA_TYPE begins with "Encrypt" (case as written), plain otherwise.
PayloadMode payload_mode();

// Counts what keeps an exchange from being built: an absent setting, a value over the
// request's capacity, a control character in a value that goes onto the wire (or a blank in
// DDNS_SERVER), scrambled mode without a valid DATA_KEY. With out a descriptor (not -1),
// prints one line per problem there.
[[nodiscard]] int check_settings(int out);

// Prints a warning to descriptor out when PORT is not a plain number from 1 to 65535, which the
// exchange still reads as atoi would. Returns 1 if it warned.
int warn_about_port(int out);

// PORT as atoi reads it (white space, a sign, digits; nothing gives 0), cut to 16 bits.
std::uint16_t port_number(const char* port);

// A key is exactly 32 lowercase hexadecimal digits.
bool is_valid_key(const char* key);
