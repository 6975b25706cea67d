// Identity of this workstation as the lock registry records it: the
// computer's name and the operator's user name, each cut to its first 20
// characters.
#pragma once

#include <string>

namespace platform {

constexpr size_t kStationNameLength = 20;

// gethostname(); "" when it cannot be had.
std::string computer_name();
// getlogin(), else $USER, else the password entry of the real user id;
// "" when none gives a name.
std::string user_name();
// The first n characters (not bytes) of a UTF-8 text.
std::string first_chars(const std::string& s, size_t n);

}  // namespace platform
