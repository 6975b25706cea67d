/*
 * Supplies the computer and user names of a station, both cut by character count so that a
 * multibyte letter is not split.
 */
#include "platform/workstation.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {

std::string first_chars(const std::string& s, size_t n) {
  size_t i = 0, k = 0;
  for (; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted: with n = 1, "Žá" stops
    // at i = 2, after both bytes of the first letter.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (k == n) break;
      ++k;
    }
  }
  return s.substr(0, i);
}

std::string computer_name() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return first_chars(buf, kStationNameLength);
}

std::string user_name() {
  std::string name;
  if (const char* l = getlogin(); l && *l) name = l;
  else if (const char* u = std::getenv("USER"); u && *u) name = u;
  else {
    long sz = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size_t(sz > 0 ? sz : 16384));
    passwd pw{};
    passwd* res = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_name)
      name = res->pw_name;
  }
  return first_chars(name, kStationNameLength);
}

}  // namespace platform
