/*
 * Prints one table's structure, index tags and records to a stream, either as readable text or,
 * with --json, as one JSON object for the structure followed by one for each record. run_dump
 * parses the arguments, opens the table read-only in session 1, collects the tags, sets the order
 * when one is asked for and then walks the records. Both output forms get their field values from
 * json_value, so masking, trimming and the handling of nulls are the same in each. A table cut
 * short is still printed, but the run then ends with status 1.
 */
#include "yearmove/dump.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/paths.h"
#include "engine/session.h"
#include "qb_class/qb_login.h"
#include "qb_class/qb_proc.h"
#include "yearmove/index_info.h"

namespace ym {

// The loop variable is unsigned so that the bytes of a UTF-8 sequence, such as 0xC5, do not become
// negative and fall under the c < 0x20 test. Bytes from 0x20 up pass through unchanged, apart from
// the quote and the backslash.
std::string json_string(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          r += buf;
        } else {
          r += char(c);
        }
    }
  }
  return r + "\"";
}

namespace {

// Strips blanks and NUL bytes from the end only; leading blanks are part of the value and stay.
std::string rtrim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// JSON has no NaN or infinity, so these become null. A dec from 0 to 15 gives that many fixed
// decimals; any other dec selects 17 significant digits, enough to read the same double back.
std::string json_number(double d, int dec) {
  if (!std::isfinite(d)) return "null";
  char buf[64];
  if (dec >= 0 && dec <= 15) std::snprintf(buf, sizeof buf, "%.*f", dec, d);
  else std::snprintf(buf, sizeof buf, "%.17g", d);
  std::string s = buf;
  // Rounding can leave a signed zero: -0.001 with two decimals prints as "-0.00" and is cut to
  // "0.00". A value such as "-0.05" has a nonzero digit and keeps its sign.
  if (s == "-0" || s.rfind("-0.", 0) == 0) {
    bool zero = s.find_first_of("123456789") == std::string::npos;
    if (zero) s.erase(0, 1);
  }
  return s;
}

// The users table's passwords, digests and rights memos are not printed:
// a value there shows as asterisks.
bool users_table(const xb::Table& t) {
  // Only the file's base name counts, in any letter case; its folder and extension play no part.
  return qb_class::upper_text(std::filesystem::path(t.path()).stem().string()) == qb_class::kUsersAlias;
}

// Type 'G' is answered before the record is read, and the masking test comes before the switch, so
// a masked text cannot reach the ordinary Char case. A blank secret shows as an empty string,
// which still tells an unset value from a set one.
std::string json_value(const xb::Table& t, const char* rec, int i) {
  const xb::Field& f = t.fields()[size_t(i)];
  if (f.type == 'G') return "null";
  xb::Value v = t.get(rec, i);
  if (v.null) return "null";
  if (v.type == xb::Type::Char && (f.is_memo() || qb_class::users::secret_field(f.name)) && users_table(t))
    return json_string(qb_class::trim_text(v.str).empty() ? "" : "********");
  switch (v.type) {
    // A memo is printed with its trailing blanks, while a fixed-width field loses its padding.
    case xb::Type::Char: return json_string(f.is_memo() ? v.str : rtrim(v.str));
    // Type 'B' passes -1 as the decimals to get the 17-digit form instead of rounding to the
    // field's displayed decimals.
    case xb::Type::Number: return json_number(v.num, f.type == 'B' ? -1 : v.dec);
    // Currency is an integer count of ten-thousandths: 12345 prints as 1.2345.
    case xb::Type::Currency: return json_number(double(v.i64) / 10000.0, 4);
    case xb::Type::Logical: return v.logical() ? "true" : "false";
    // A day number of 0 stands for an empty date and becomes null; the DateTime case below treats
    // 0 the same way.
    case xb::Type::Date: return v.i64 == 0 ? "null" : json_string(xb::iso_date(int32_t(v.i64)));
    case xb::Type::DateTime: return v.i64 == 0 ? "null" : json_string(xb::iso_datetime(v.i64));
    default: return "null";
  }
}

const char* usage = "usage: yearmove dump TABLE [--json] [--all] [--order TAG]\n";

}  // namespace

// Returns 2 for bad arguments, 1 for an engine error or a damaged table and 0 otherwise.
int run_dump(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string path, order;
  bool json = false, all = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An --order with nothing after it fails the i + 1 test and falls to the '-' branch, so it
    // ends in the usage text.
    if (a == "--json") json = true;
    else if (a == "--all") all = true;
    else if (a == "--order" && i + 1 < args.size()) order = args[++i];
    else if (!a.empty() && a[0] == '-') { err << usage; return 2; }
    else if (path.empty()) path = a;
    else { err << usage; return 2; }
  }
  if (path.empty()) { err << usage; return 2; }
  try {
    // Folder texts of the package (backslashes, drive letters, any case).
    if (!xb::io::exists(path)) path = xb::paths::native_path(path);
    xb::Session& s = xb::session(1);
    // Records marked deleted are passed over unless --all is given; with it they appear, flagged
    // as deleted.
    s.set_deleted(!all);
    xb::UseOptions uo;
    uo.read_only = true;
    uo.again = true;
    uo.damaged_ok = true;
    xb::WorkArea& w = s.use(path, "DUMPED", uo);
    xb::Table& t = w.table();
    // A file cut short: what it holds is shown, and that it is damaged.
    const bool damaged = t.header_count() > t.record_count();
    const std::string damage = "Error " + std::to_string(xb::kErrTableCorrupted) +
                               ": the table is damaged (table corrupted): the header counts " +
                               std::to_string(t.header_count()) + " records, the file holds " +
                               std::to_string(t.record_count());
    // Tags are read and the order is set before the first byte is written, so an unknown tag,
    // which throws, leaves out empty.
    std::vector<TagInfo> tags = list_tags(w);
    if (!order.empty()) set_order_by_tag(w, order);
    if (json) {
      out << "{\"fields\":[";
      for (int i = 0; i < t.field_count(); ++i) {
        const auto& f = t.fields()[size_t(i)];
        out << (i ? "," : "") << "{\"name\":" << json_string(f.name) << ",\"type\":\"" << f.type
            << "\",\"len\":" << f.len << ",\"dec\":" << f.dec << "}";
      }
      out << "],\"codepage\":" << t.codepage() << ",\"tags\":[";
      for (size_t i = 0; i < tags.size(); ++i) {
        const auto& g = tags[i];
        out << (i ? "," : "") << "{\"name\":" << json_string(g.name) << ",\"expr\":" << json_string(g.expr)
            << ",\"for\":" << json_string(g.for_expr) << ",\"unique\":" << (g.unique ? "true" : "false")
            << ",\"candidate\":" << (g.candidate ? "true" : "false")
            << ",\"descending\":" << (g.descending ? "true" : "false") << "}";
      }
      out << "]";
      if (damaged) out << ",\"damaged\":" << json_string(damage);
      out << "}\n";
      // Each record is a complete object on its own line, with no array around them, so a reader
      // can take the output line by line.
      for (w.go_top(); !w.eof(); w.skip(1)) {
        out << "{\"recno\":" << w.recno() << ",\"deleted\":" << (w.deleted() ? "true" : "false") << ",\"values\":{";
        for (int i = 0; i < t.field_count(); ++i)
          out << (i ? "," : "") << json_string(t.fields()[size_t(i)].name) << ":" << json_value(t, w.record(), i);
        out << "}}\n";
      }
    } else {
      out << "Table: " << t.path() << "\nCode page: " << t.codepage() << "\nRecords: " << t.record_count() << "\n";
      if (damaged) out << "Damaged: " << damage << "\n";
      out << "Fields:\n";
      for (const auto& f : t.fields()) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "  %-10s %c %4d %3d\n", f.name.c_str(), f.type, f.len, f.dec);
        out << buf;
      }
      if (!tags.empty()) {
        out << "Tags:\n";
        for (const auto& g : tags) {
          out << "  " << g.name << ": " << g.expr;
          if (!g.for_expr.empty()) out << " FOR " << g.for_expr;
          if (g.unique) out << " UNIQUE";
          if (g.candidate) out << " CANDIDATE";
          if (g.descending) out << " DESCENDING";
          out << "\n";
        }
      }
      for (w.go_top(); !w.eof(); w.skip(1)) {
        // The mark for a deleted record and the two blanks for others have the same width, which
        // keeps the rows aligned.
        out << w.recno() << (w.deleted() ? " *" : "  ");
        // Strings are quoted and escaped here too, so a memo with line breaks still leaves the
        // record on one line.
        for (int i = 0; i < t.field_count(); ++i) out << " | " << json_value(t, w.record(), i);
        out << "\n";
      }
    }
    w.close();
    // The damage already stands in the output; repeating it on err with status 1 lets a script
    // notice it although the records were printed.
    if (damaged) {
      err << damage << "\n";
      return 1;
    }
  } catch (const xb::Error& e) {
    err << "Error " << e.code() << ": " << e.describe() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace ym
