// Search in a table: `hledej` and `hledej_puvodni` of the application
// object with their dialog fm_hledej. The dialog offers a value (the last
// one searched in the same field, else the field's value on the current
// record) and a direction; the table's record pointer then moves to the next
// record whose field matches, or through the table's current index when a
// seek expression is given.
//
// Text matching works on the field's bytes in the table's code page: the
// value and every field are mapped the same way (Czech diacritics dropped
// when asked, then upper case), so a scan reads no record twice and
// converts nothing per record. A field given as an expression is evaluated
// on each record and encoded the same way.
//
// A seek expression reads the value searched as the variable `hlhodnota`.
//
// Threads: one thread at a time, as the application object.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/value.h"

namespace xb {
class WorkArea;
class Session;
}

namespace qb_class {

class QbProc;

// Search modes of the dialog.
constexpr char kHledejOdZacatku = 'Z';
constexpr char kHledejDalsi = 'D';
constexpr char kHledejZpet = 'H';
constexpr char kHledejNic = 'K';

// The letters the diacritic-free matching changes, and what they become.
constexpr const char* kDiakritika = "ÁČÉĚŇŘŠŤÚŮŽÍÝáčéěňřšúůžíý";
constexpr const char* kBezDiakritiky = "ACEENRSTUUZIYaceenrsuuziy";
// A UTF-8 text with the letters of kDiakritika replaced.
std::string bez_diakritiky(const std::string& s);

struct HledejArgs {
  std::string typ = "C", pole, popis, pict, form, seek, alias;
};

// The dialog: shows the value for editing and returns the chosen mode
// (kHledejNic when closed otherwise). *value holds the value typed.
char fm_hledej(QbProc& qb, const HledejArgs& a, xb::Value* value);

// How one record is tested.
struct HledejMatch {
  bool dle_pocatku = false;       // the field's beginning, else anywhere
  bool bez_diakritiky = false;
};

// The test of a text field in one code page: the value is prepared once,
// each field's bytes are mapped on the fly.
class TextMatcher {
 public:
  TextMatcher(const std::string& value_utf8, int codepage, HledejMatch how);
  bool operator()(const char* field, size_t len) const;

 private:
  std::array<unsigned char, 256> map_{};
  std::string needle_;
  HledejMatch how_;
};

// Steps 9 to 14 of the search with the value already chosen: moves the
// pointer of the table (alias, else the current one) and returns whether a
// record matched; failures are told as the flags say (with `plain` always
// by the transient notice). Used by hledej after its dialog.
bool hledej_run(QbProc& qb, const HledejArgs& a, const xb::Value& value, char mode, HledejMatch how,
                bool plain = false);

// hledej and hledej_puvodni of the application object.
void hledej(QbProc& qb, const HledejArgs& a);
void hledej_puvodni(QbProc& qb, const HledejArgs& a);

}  // namespace qb_class
