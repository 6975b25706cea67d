// UTF-8 texts split into their characters, for the writers that lay text
// out one character cell at a time.
#pragma once

#include <string>
#include <vector>

namespace report {

// The characters of a UTF-8 text, one string each (a sequence cut short at
// the end stays one character).
inline std::vector<std::string> utf8_chars(const std::string& s) {
  std::vector<std::string> r;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    r.push_back(s.substr(i, n));
    i += n;
  }
  return r;
}

}  // namespace report
