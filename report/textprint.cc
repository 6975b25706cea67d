/*
 * Turns rendered UTF-8 text into the bytes of a line-printer job and starts the command that sends
 * them. text_job converts the text first, then adds control codes, then cleans the lines and their
 * endings; the order matters because the codes are raw bytes that must not be converted. send_file
 * fills the printer and file into a command template, which from_environment can replace.
 */
#include "report/textprint.h"

#include <cstdlib>
#include <sstream>

#include "engine/ascii.h"
#include "engine/codepage.h"
#include "platform/printers.h"

#include "report/utf8.h"

namespace report {

namespace {

std::vector<std::string> letters(const std::string& s) { return utf8_chars(s); }

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

// The two lists run in parallel, so a letter and its replacement must stand at the same position.
// Characters not in the first list pass unchanged.
std::string strip_czech(const std::string& utf8) {
  static const std::vector<std::string> from = letters("ÁČÉĚŇŘŠŤÚŮŽÍÝáčéěňřšúůžíý");
  static const std::vector<std::string> to = letters("ACEENRSTUUZIYaceenrsuuziy");
  std::string r;
  for (const std::string& c : letters(utf8)) {
    size_t k = 0;
    while (k < from.size() && from[k] != c) ++k;
    r += k < from.size() ? to[k] : c;
  }
  return r;
}

std::string text_job(const std::string& utf8, TextForm form, bool lkody, const std::string& report,
                     const TextPrinterSetup& setup) {
  bool direct = form != TextForm::kDialog;
  // Conversion: the printer's code page, or the plain letters in 1250.
  std::string text = setup.ctfCESKY ? xb::from_utf8(strip_czech(utf8), 1250)
                                    : xb::from_utf8(utf8, xb::codepage_supported(setup.ctfcp) ? setup.ctfcp : 1250);
  // The codes join the text before it is split, so the line clean-up below applies to them too.
  if (direct && lkody) text = setup.codes_before + text + setup.codes_after;
  // Lines at CR, LF or CR LF; an ending at the very end starts no further line.
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      // CR LF counts as one ending; without the extra step it would add an empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  // Empty input still gives one line, and so a closing line ending or form feed.
  if (!cur.empty() || lines.empty()) lines.push_back(cur);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string l = lines[i];
    while (!l.empty() && l.back() == ' ') l.pop_back();
    // Without ctfSTR form feeds are dropped, including those between pages. "a \r\nb" comes out as
    // "a", CR LF, "b" and, for kBackslash or kDialog, a form feed.
    if (!setup.ctfSTR) {
      std::string k;
      for (char c : l)
        if (c != '\f' && c != '\r') k += c;
      l = k;
    }
    out += l;
    if (i + 1 < lines.size()) out += "\r\n";
    else out += form == TextForm::kBang ? "\r\n" : "\f";
  }
  std::string name = xb::ascii_upper(trim(report));
  size_t cut = name.find_last_of("\\/");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  // The name is compared without folder and in capitals, and only for direct jobs.
  if (direct && (name == "DL2" || name == "DD2")) out += "\r\n\r\n";
  return out;
}

std::string convert_existing(const std::string& bytes_1250, int ctfcp) {
  if (!xb::codepage_supported(ctfcp) || ctfcp == 1250) return bytes_1250;
  return xb::from_utf8(xb::to_utf8(bytes_1250, 1250), ctfcp);
}

RawCommands RawCommands::from_environment() {
  RawCommands c;
  // Splits at white space with no quoting, so an argument cannot contain a blank.
  auto split = [](const char* s) {
    std::vector<std::string> r;
    std::istringstream in(s);
    std::string w;
    while (in >> w) r.push_back(w);
    return r;
  };
  if (const char* r = std::getenv("YM_PRINT_RAW"); r && *r) c.raw = split(r);
  if (const char* p = std::getenv("YM_PRINT_PRN"); p && *p) c.prn = split(p);
  return c;
}

int send_file(const RawCommands& cmd, bool prn, const std::string& printer, const std::string& file, int copies) {
  const std::vector<std::string>& t = prn ? cmd.prn : cmd.raw;
  std::vector<std::string> argv;
  for (const std::string& a : t) {
    // Placeholders are replaced only as whole arguments; "-d%p" would stay as it is.
    if (a == "%p") argv.push_back(printer);
    else if (a == "%f") argv.push_back(file);
    else argv.push_back(a);
  }
  int rc = 0;
  // The command runs once per copy and stops at the first failure. A count below 1 sends one copy.
  for (int i = 0; i < std::max(1, copies); ++i) {
    rc = ui::run_program(argv);
    if (rc != 0) break;
  }
  return rc;
}

}  // namespace report
