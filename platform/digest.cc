/*
 * Turns a password into its stored hexadecimal digest and compares two such digests. Both paths
 * trim spaces first, so padding from a fixed-width field does not matter.
 */
#include "platform/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "engine/codepage.h"

namespace platform {

namespace {

std::string_view trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string md5_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The loop below writes two digits a byte, so only a length of 16 gives the 32 promised.
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr) != 1 || len != 16)
    throw std::runtime_error("MD5 digest failed");
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  // A plain memset before return could be optimized away; OPENSSL_cleanse is not.
  OPENSSL_cleanse(md, sizeof md);
  return out;
}

std::string password_digest(std::string_view utf8) {
  std::string_view t = trimmed(utf8);
  // No password is stored as "", not as the MD5 of no bytes.
  if (t.empty()) return {};
  std::string bytes = xb::from_utf8(t, 1250);
  std::string d = md5_hex(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return d;
}

bool digest_equal(std::string_view a, std::string_view b) {
  a = trimmed(a);
  b = trimmed(b);
  // The lengths are no secret: a digest has 32 digits, no password none.
  if (a.size() != b.size()) return false;
  // The sizes are equal here, so both are empty.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace platform
