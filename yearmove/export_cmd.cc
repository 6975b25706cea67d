/*
 * Exports one table to a file whose format follows from the file's extension. run_export checks
 * the arguments, then the format, then looks the table up, all before anything is opened. It then
 * opens the table read-only as EXPORTED in session 1, builds the column list, parses the condition
 * as a trial and leaves the writing to export_area. The work area is closed on success, on an
 * unknown field and on an engine error.
 */
#include "yearmove/export_cmd.h"

#include <filesystem>

#include "engine/ascii.h"
#include "engine/error.h"
#include "engine/expr.h"
#include "engine/fileio.h"
#include "engine/index.h"
#include "engine/paths.h"
#include "engine/session.h"
#include "qb_class/qb_export.h"
#include "qb_class/qb_grid.h"

namespace ym {

namespace {

const char* kUsage = "usage: yearmove export TABLE FILE [--order TAG] [--fields A,B,...] [--for EXPR]\n";

// The table's file: as given, with ".dbf", as a folder text, or the
// dictionary's name in DATA\ or DATA_NAST\ of the working folder.
std::string find_table(const std::string& name) {
  std::vector<std::string> tries{name, name + ".dbf"};
  for (const char* dir : {"DATA\\", "DATA_NAST\\"}) tries.push_back(std::string(dir) + name + ".dbf");
  // Each candidate is tried as written and then as a native path, so for KNIHA the order is KNIHA,
  // KNIHA.dbf, DATA\KNIHA.dbf, DATA_NAST\KNIHA.dbf. Directories are passed over, so a folder with
  // the table's name does not hide the .dbf file. An empty result means that none was found.
  for (const std::string& t : tries) {
    if (xb::io::exists(t) && !std::filesystem::is_directory(t)) return t;
    std::string n = xb::paths::native_path(t);
    if (xb::io::exists(n) && !std::filesystem::is_directory(n)) return n;
  }
  return {};
}

}  // namespace

int run_export(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string table, file, order, fields, cond;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--order" && i + 1 < args.size()) order = args[++i];
    else if (a == "--fields" && i + 1 < args.size()) fields = args[++i];
    else if (a == "--for" && i + 1 < args.size()) cond = args[++i];
    else if (!a.empty() && a[0] == '-') { err << kUsage; return 2; }
    else if (table.empty()) table = a;
    else if (file.empty()) file = a;
    else { err << kUsage; return 2; }
  }
  if (table.empty() || file.empty()) {
    err << kUsage;
    return 2;
  }
  // The extension is checked before the table is looked up, so a bad file type is reported even
  // when the table is missing too.
  if (qb_class::export_format(file) == qb_class::ExportFormat::kUnknown) {
    err << "yearmove export: Neznámý typ souboru. (" << file << ")\n";
    return 2;
  }
  std::string path = find_table(table);
  if (path.empty()) {
    err << "yearmove export: tabulka " << table << " neexistuje\n";
    return 2;
  }
  try {
    xb::Session& s = xb::session(1);
    s.set_deleted(true);
    xb::UseOptions uo;
    uo.read_only = true;
    uo.again = true;
    xb::WorkArea& w = s.use(path, "EXPORTED", uo);
    xb::Table& t = w.table();
    if (!order.empty()) xb::set_order(w, order);
    std::vector<qb_class::qb_grid::ExportColumn> cols;
    if (fields.empty()) {
      for (const xb::Field& f : t.fields()) cols.push_back({f.name, f.name});
    } else {
      size_t at = 0;
      // The bound is <= because at may equal the length after a trailing comma; substr then gives
      // an empty piece, which is skipped. The last piece sets at to the length plus one, which
      // ends the loop: "A,,B" yields A, an empty piece and B, then at is 5 against a length of 4.
      while (at <= fields.size()) {
        size_t comma = fields.find(',', at);
        std::string f = fields.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? fields.size() + 1 : comma + 1;
        if (f.empty()) continue;
        // Names only: a column is a field of the table, never an expression.
        if (t.field_index(f) < 0) {
          err << "yearmove export: pole " << f << " v tabulce není\n";
          s.close("EXPORTED");
          return 2;
        }
        cols.push_back({xb::ascii_upper(f), xb::ascii_upper(f)});
      }
    }
    if (!cond.empty()) xb::Expr::parse(cond);  // a syntax error before any file is written
    qb_class::ExportOptions opt;
    opt.title = std::filesystem::path(path).stem().string();
    opt.row_name = "export";
    opt.codepage = t.codepage();
    qb_class::ExportResult r = qb_class::qb_grid::export_area(w, cols, true, file, opt, cond);
    s.close("EXPORTED");
    out << "Export byl uložen do souboru " << file << " (" << r.rows << " řádků).\n";
    // The file has been written at this point; status 1 says only that some rows did not fit.
    if (r.left_out > 0) {
      err << "yearmove export: do listu se vešlo " << r.rows << " řádků, " << r.left_out
          << " řádků nebylo exportováno\n";
      return 1;
    }
    return 0;
  } catch (const xb::Error& e) {
    err << "yearmove export: " << e.what() << "\n";
    // An exception skips the close after export_area, so the alias is released here, in the
    // session that outlives this call.
    xb::session(1).close("EXPORTED");
    return 2;
  }
}

}  // namespace ym
