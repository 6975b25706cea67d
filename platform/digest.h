// Password digests: MD5 (RFC 1321) through OpenSSL's libcrypto, in the form
// the package's users table keeps them (32 lower-case hexadecimal digits),
// and their comparison in constant time.
//
// Threads: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string md5_hex(std::string_view bytes);

// The stored digest of a password typed by the operator (UTF-8): "" when the
// password, trimmed of blanks, is empty; else the MD5 of the trimmed text in
// the package's code page 1250.
std::string password_digest(std::string_view utf8);

// Whether two stored digests, each trimmed of blanks, are equal; the time
// taken does not depend on where they differ.
bool digest_equal(std::string_view a, std::string_view b);

}  // namespace platform
