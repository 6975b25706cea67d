// Copies of a few bytes (key bytes, short field texts) made inline.
#pragma once

#include <cstddef>
#include <cstring>

namespace xb {

// memcpy of n bytes by fixed-size moves the compiler makes inline,
// overlapping where n is not a multiple of their size.
inline void copy_short(void* to, const void* from, size_t n) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) std::memcpy(d + i, s + i, 8);
    if (i < n) std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  }
}

}  // namespace xb
