/*
 * Answers 1250 for every header mark and copies text through unchanged in both directions, leaving
 * the count of lost characters untouched.
 */
#include "engine/codepage.h"
// Placeholder until the tables are written.
namespace xb {
bool codepage_supported(int cp) { return cp == 1250; }
int codepage_from_mark(uint8_t) { return 1250; }
uint8_t mark_from_codepage(int) { return 0xC8; }
std::string to_utf8(std::string_view b, int) { return std::string(b); }
std::string from_utf8(std::string_view u, int, int*) { return std::string(u); }
size_t encoded_length(std::string_view u) { return u.size(); }
}  // namespace xb
