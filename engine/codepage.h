// Code pages of the family's tables. Text inside the program is UTF-8; table
// files hold bytes of their code page, converted at the file boundary.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace xb {

// Supported code pages: 1250 (the package's own), 852, 895 (Kamenicky),
// 1252 and 437.
bool codepage_supported(int cp);
// Code page of a DBF header mark: 0xC8 -> 1250, 0x64 -> 852, 0x68 -> 895,
// 0x03 -> 1252, 0x01 -> 437; 0 and unknown marks -> 1250.
int codepage_from_mark(uint8_t mark);
uint8_t mark_from_codepage(int cp);

// Unsupported pages convert as 1250.
// Bytes of code page cp to UTF-8.
std::string to_utf8(std::string_view bytes, int cp);
// UTF-8 to bytes of code page cp. Characters the page lacks become '?'
// (their count is added to *lost when given). Invalid UTF-8 bytes are taken
// as one lost character each.
std::string from_utf8(std::string_view utf8, int cp, int* lost = nullptr);
// As to_utf8 / from_utf8, appending to out (no temporary string for the
// field-by-field conversions of the table layer). append_codepage returns
// the number of characters lost.
void append_utf8(std::string& out, std::string_view bytes, int cp);
int append_codepage(std::string& out, std::string_view utf8, int cp);
// Length of the leading run of 7-bit bytes, which every code page keeps as
// they are.
inline size_t ascii_prefix(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}
// Number of bytes the UTF-8 text takes in code page cp (one per character).
size_t encoded_length(std::string_view utf8);
// The UTF-8 text cut or padded with blanks to n characters (a sequence cut
// short at the end counts as one character).
std::string fit_chars(std::string_view utf8, size_t n);

}  // namespace xb
