/*
 * Decodes the packed type number of message boxes, picks the window or the console, opens
 * addresses on the desktop, and converts values to text and back. An edited value makes a round
 * trip: value_text shows it through a mask, and parse_value_text reads the typed text using the
 * same mask and a sample value that fixes the result's type, width and decimals. The functions
 * share no state of their own, so calls need no particular order.
 */
#include "platform/ui.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace ui {

// The low four bits choose the set. Its order matters, as default_answer counts positions in it.
// An unknown set gives OK alone, so the list is never empty and b[0] below is valid.
std::vector<int> BoxKind::buttons(int type) {
  switch (type & 0x0F) {
    case kBoxOkCancel: return {kOk, kCancel};
    case kBoxAbortRetryIgnore: return {kAbort, kRetry, kIgnore};
    case kBoxYesNoCancel: return {kYes, kNo, kCancel};
    case kBoxYesNo: return {kYes, kNo};
    case kBoxRetryCancel: return {kRetry, kCancel};
    default: return {kOk};
  }
}

int BoxKind::icon(int type) {
  int i = type & 0x70;
  switch (i) {
    case kIconStop:
    case kIconQuestion:
    case kIconExclamation:
    case kIconInformation: return i;
    default: return 0;
  }
}

// Bits 8 and 9 hold the default button's position from zero. With kBoxYesNo, 0x100 picks kNo;
// 0x200 points past the two buttons and falls back to the first.
int BoxKind::default_answer(int type) {
  std::vector<int> b = buttons(type);
  size_t idx = size_t((type >> 8) & 3);
  return idx < b.size() ? b[idx] : b[0];
}

// Takes the mildest answer on offer: Cancel before No before Abort. A box with OK alone gives kOk.
int BoxKind::escape_answer(int type) {
  std::vector<int> b = buttons(type);
  for (int want : {int(kCancel), int(kNo), int(kAbort)})
    for (int x : b)
      if (x == want) return x;
  return b[0];
}

const char* BoxKind::button_caption(int answer) {
  switch (answer) {
    case kOk: return "OK";
    case kCancel: return "Storno";
    case kAbort: return "Přerušit";
    case kRetry: return "Opakovat";
    case kIgnore: return "Ignorovat";
    case kYes: return "Ano";
    case kNo: return "Ne";
    default: return "?";
  }
}

const char* BoxKind::icon_name(int type) {
  switch (icon(type)) {
    case kIconStop: return "stop";
    case kIconQuestion: return "question";
    case kIconExclamation: return "exclamation";
    case kIconInformation: return "information";
    default: return "";
  }
}

// A variable that is set but empty counts as not set.
static bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Looks at the environment without trying to connect, so true does not prove that a display
// answers.
bool display_available() {
  return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY") || env_set("QT_QPA_PLATFORM");
}

bool desktop_open(const std::string& address) {
  if (address.empty()) return false;
  // The address is one argument of the opener; no shell sees it, and a
  // leading '-' cannot turn it into an option.
  std::string arg = address[0] == '-' ? "./" + address : address;
  char prog[] = "xdg-open";
  std::vector<char*> argv{prog, arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, prog, nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // Waits for the opener and reaps it, so no zombie is left. Success means that the opener itself
  // ended with 0.
  if (waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Ui::open_address(const std::string& address) { return desktop_open(address); }

// An unknown flag sets bad but still gets the automatic choice, so the caller decides whether to
// stop. Asking for "qt" in a build without it quietly gives the console. bad may be null.
UiKind choose_ui(const std::string& flag, bool qt_built, bool* bad) {
  if (bad) *bad = false;
  if (flag == "qt") return qt_built ? UiKind::kQt : UiKind::kConsole;
  if (flag == "console") return UiKind::kConsole;
  if (!flag.empty() && bad) *bad = true;
  return qt_built && display_available() ? UiKind::kQt : UiKind::kConsole;
}

// --- Values as text ---

namespace {

bool is_digit_slot(char m) { return m == '9' || m == '#'; }
// Literals that split a masked number into groups ("9999/99"); blanks and
// commas are only thousands separators.
bool is_group_literal(char m) {
  return !is_digit_slot(m) && m != '.' && m != ',' && m != ' ';
}

std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}
std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// A negative dec means that the decimals are not fixed: whole numbers below 1e15 print without
// any, others with up to ten significant digits. So 2.5 gives "2,50" with dec 2 and "2,5" with dec
// -1.
std::string number_text(double d, int dec) {
  char buf[64];
  if (dec >= 0) std::snprintf(buf, sizeof buf, "%.*f", dec, d);
  else if (d == std::floor(d) && std::fabs(d) < 1e15) std::snprintf(buf, sizeof buf, "%.0f", d);
  else std::snprintf(buf, sizeof buf, "%.10g", d);
  std::string s = buf;
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

// A number through a numeric mask: digits fill the digit slots from the
// right; slots after a group literal are always filled (zeros).
std::string masked_number(double d, const std::string& mask) {
  size_t point = mask.find('.');
  int decs = 0;
  if (point != std::string::npos)
    for (size_t i = point + 1; i < mask.size(); ++i) decs += is_digit_slot(mask[i]);
  char buf[64];
  // The sign is left out here and put in front at the end, so it takes no digit slot.
  std::snprintf(buf, sizeof buf, "%.*f", decs, std::fabs(d));
  std::string digits = buf;
  std::string ip = digits.substr(0, digits.find('.'));
  std::string fp = decs ? digits.substr(digits.find('.') + 1) : "";
  std::string imask = point == std::string::npos ? mask : mask.substr(0, point);
  // Slots that must be filled: those right of the first group literal.
  int forced = 0;
  size_t lit = std::string::npos;
  for (size_t i = 0; i < imask.size() && lit == std::string::npos; ++i)
    if (is_group_literal(imask[i])) lit = i;
  if (lit != std::string::npos)
    for (size_t i = lit + 1; i < imask.size(); ++i) forced += is_digit_slot(imask[i]);
  // Zeros are added so that the slots after the literal and one before it are filled. For 5 in
  // "9999/99", forced is 2, ip becomes "005" and the result is "0/05".
  if (int(ip.size()) < forced + 1 && lit != std::string::npos) ip.insert(0, size_t(forced + 1) - ip.size(), '0');
  std::string out(imask.size(), ' ');
  int k = int(ip.size()) - 1;
  bool any_left = false;
  for (int i = int(imask.size()) - 1; i >= 0; --i) {
    if (is_digit_slot(imask[size_t(i)])) {
      // A literal is copied only while digits remain to its left. Under "999 999.99", 1234.5 gives
      // "1 234,50"; under "999,999", 12 gives "12" without a stray comma.
      if (k >= 0) { out[size_t(i)] = ip[size_t(k--)]; any_left = k >= 0; }
    } else if (any_left) {
      out[size_t(i)] = imask[size_t(i)];
    }
  }
  // Digits that found no slot go in front instead of being lost: 12345 under "999" still shows
  // 12345.
  std::string res = (k >= 0 ? ip.substr(0, size_t(k + 1)) : "") + out;  // overflow kept visible
  if (decs) res += "," + fp;
  res = trim(res);
  if (d < 0) res = "-" + res;
  return res;
}


bool parse_date(const std::string& t, int32_t* jd) {
  std::string s = trim(t);
  // Blank text, or separators alone as an empty date field leaves them, is the empty date, day
  // number 0.
  if (s.find_first_not_of(" ./-") == std::string::npos) { *jd = 0; return true; }
  int a = 0, b = 0, c = 0;
  char s1 = 0, s2 = 0;
  int n = 0;
  // The count from %n must reach the end of the text, so anything after the third number is
  // refused.
  if (std::sscanf(s.c_str(), "%d%c%d%c%d%n", &a, &s1, &b, &s2, &c, &n) != 5 || size_t(n) != s.size()) return false;
  int y, m, d;
  // Dashes mean year first, dots or slashes day first, and both separators must match. "5.3.24" is
  // 5 March 2024, as years below 100 get 2000 added.
  if (s1 == '-' && s2 == '-') { y = a; m = b; d = c; }
  else if ((s1 == '.' || s1 == '/') && s2 == s1) { d = a; m = b; y = c < 100 ? 2000 + c : c; }
  else return false;
  if (!xb::valid_ymd(y, m, d)) return false;
  *jd = xb::julian_from_ymd(y, m, d);
  return true;
}

// Reads back what masked_number writes. Under "9999/99", "2024/3" is split into groups, the second
// is padded to "03", and the result is 202403. Empty text is 0, but a lone minus is refused.
bool parse_number(const std::string& text, const std::string& mask, double* out) {
  std::string s = trim(text);
  if (s.empty()) { *out = 0; return true; }
  bool neg = false;
  if (s[0] == '-') { neg = true; s = trim(s.substr(1)); }
  bool has_group = false;
  for (char m : mask) has_group |= is_group_literal(m);
  std::string digits;
  if (has_group && s.find_first_of("/-:") != std::string::npos) {
    // Split text and mask at the group literals; pad later groups.
    std::vector<std::string> tg(1), mg(1);
    for (char c : s) {
      if (c == '/' || c == '-' || c == ':') tg.emplace_back();
      else tg.back() += c;
    }
    for (char m : mask) {
      if (is_group_literal(m)) mg.emplace_back();
      else if (is_digit_slot(m)) mg.back() += m;
    }
    if (tg.size() != mg.size()) return false;
    for (size_t i = 0; i < tg.size(); ++i) {
      std::string g = trim(tg[i]);
      if (g.find_first_not_of("0123456789") != std::string::npos) return false;
      if (i > 0) {
        // Later groups must fit their slots, since a longer one would shift the digits before it.
        // The first group may be longer, matching the visible overflow on output.
        if (g.size() > mg[i].size()) return false;
        g.insert(0, mg[i].size() - g.size(), '0');
      }
      digits += g;
    }
  } else {
    for (char c : s) {
      if (c == ' ') continue;
      // Blanks are dropped and a comma becomes the decimal point: "1 234,50" reads as 1234.50. A
      // second comma or point makes the text invalid.
      digits += c == ',' ? '.' : c;
    }
    if (digits.find_first_not_of("0123456789.") != std::string::npos) return false;
    if (std::count(digits.begin(), digits.end(), '.') > 1) return false;
    if (digits == ".") return false;
  }
  if (digits.empty()) return false;
  *out = std::strtod(digits.c_str(), nullptr) * (neg ? -1 : 1);
  return true;
}

bool mask_accepts(char m, char c) {
  unsigned char u = static_cast<unsigned char>(c);
  switch (m) {
    case '9': return std::isdigit(u) || c == ' ';
    case '#': return std::isdigit(u) || c == ' ' || c == '+' || c == '-';
    // Bytes from 0x80 up belong to UTF-8 characters outside ASCII, such as accented letters.
    // isalpha may not know them, so they are let through.
    case 'A': return u >= 0x80 || std::isalpha(u) || c == ' ';
    case 'N': return u >= 0x80 || std::isalnum(u) || c == ' ';
    default: return true;
  }
}

// Number of UTF-8 characters.
size_t char_count(const std::string& s) {
  size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes, so "č", two bytes long, counts as one.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
// The first n characters of s.
std::string first_chars(const std::string& s, size_t n) {
  size_t i = 0, k = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops at the first byte of the next character, never inside one: two characters of "žlutý"
      // are the three bytes of "žl".
      if (k == n) break;
      ++k;
    }
    ++i;
  }
  return s.substr(0, i);
}

}  // namespace

std::string value_text(const xb::Value& v, const std::string& mask) {
  if (v.null) return ".NULL.";
  switch (v.type) {
    case xb::Type::Char: return rtrim(v.str);
    case xb::Type::Number:
      // A mask without digit slots cannot place any digits, so the number is written by its own
      // decimals instead.
      return mask.empty() || mask.find_first_of("9#") == std::string::npos ? number_text(v.num, v.dec)
                                                                           : masked_number(v.num, mask);
    case xb::Type::Currency:
      return mask.empty() ? number_text(v.as_double(), 4) : masked_number(v.as_double(), mask);
    case xb::Type::Logical: return v.i64 ? ".T." : ".F.";
    case xb::Type::Date: return xb::dmy_date(v.julian());
    case xb::Type::DateTime: {
      if (v.i64 == 0) return "";
      std::string iso = xb::iso_datetime(v.i64);  // yyyy-mm-ddThh:mm:ss
      return xb::dmy_date(v.julian()) + " " + iso.substr(iso.find('T') + 1);
    }
    case xb::Type::Object: return v.to_display();
    case xb::Type::Undefined: return "";
  }
  return "";
}

// The type of like decides how text is read. On false, out is left untouched.
bool parse_value_text(const std::string& text, const xb::Value& like, const std::string& mask,
                      xb::Value* out) {
  switch (like.type) {
    case xb::Type::Undefined:
    case xb::Type::Char: {
      std::string s = text;
      if (!mask.empty()) {
        if (char_count(s) > mask.size()) return false;
        for (size_t i = 0; i < s.size() && i < mask.size(); ++i) {
          if (!mask_accepts(mask[i], s[i])) return false;
          if (mask[i] == '!') s[i] = char(std::toupper(static_cast<unsigned char>(s[i])));
        }
      }
      xb::Value v = xb::Value::Char(s);
      if (like.width > 0) {
        // Width counts characters, not bytes. Longer text is cut without an error and shorter text
        // is padded with blanks, so "ab" at width 5 gets three.
        v.str = first_chars(v.str, size_t(like.width));
        size_t n = char_count(v.str);
        if (n < size_t(like.width)) v.str.append(size_t(like.width) - n, ' ');
        v.width = like.width;
      }
      *out = v;
      return true;
    }
    case xb::Type::Number:
    case xb::Type::Currency: {
      double d;
      if (!parse_number(text, mask, &d)) return false;
      // Currency is stored as a whole number of ten-thousandths: 12.34 becomes 123400.
      if (like.type == xb::Type::Currency) {
        *out = xb::Value::Currency(int64_t(std::llround(d * 10000)));
      } else {
        // Rounds to the sample's decimals, so that the stored value agrees with the one shown:
        // 1.26 with dec 1 becomes 1.3.
        if (like.dec >= 0) d = std::round(d * std::pow(10.0, like.dec)) / std::pow(10.0, like.dec);
        xb::Value v = xb::Value::Number(d, like.dec);
        v.width = like.width;
        *out = v;
      }
      return true;
    }
    case xb::Type::Logical: {
      std::string s = trim(text);
      for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
      if (s == ".T." || s == "T" || s == "Y" || s == "A" || s == "1" || s == "TRUE" || s == "ANO") {
        *out = xb::Value::Logical(true);
        return true;
      }
      // Empty text counts as false. Czech and English words are both taken, in either case.
      if (s == ".F." || s == "F" || s == "N" || s == "0" || s == "FALSE" || s == "NE" || s.empty()) {
        *out = xb::Value::Logical(false);
        return true;
      }
      return false;
    }
    case xb::Type::Date: {
      int32_t jd;
      if (!parse_date(text, &jd)) return false;
      *out = xb::Value::Date(jd);
      return true;
    }
    case xb::Type::DateTime: {
      std::string s = trim(text);
      size_t sp = s.find(' ');
      int32_t jd;
      if (!parse_date(s.substr(0, sp), &jd)) return false;
      int h = 0, mi = 0, se = 0;
      if (sp != std::string::npos) {
        std::string t = trim(s.substr(sp));
        int n = 0;
        // Hours and minutes are required and seconds may be left out: "14:30" gives 52200000 ms
        // after midnight. A date without a time means midnight, and with an empty date the time is
        // dropped.
        if (std::sscanf(t.c_str(), "%d:%d:%d%n", &h, &mi, &se, &n) < 2) return false;
        if (h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 || se > 59) return false;
      }
      *out = jd == 0 ? xb::Value::DateTime(0, 0) : xb::Value::DateTime(jd, int64_t(((h * 60 + mi) * 60 + se)) * 1000);
      return true;
    }
    case xb::Type::Object: return false;
  }
  return false;
}

}  // namespace ui
