/*
 * Runs one print job from a command line: the arguments are parsed, the table is looked up on disk
 * and opened read-only in session 1, and a layout is rendered over it into a file or handed to a
 * printer. Usage errors and a table that is not found return 2 before the session is touched;
 * engine errors raised after that are caught at the end and also return 2. Messages about trouble
 * go to err, the one line of success to out.
 */
#include "yearmove/print_cmd.h"

#include <filesystem>
#include <ostream>

#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/index.h"
#include "engine/paths.h"
#include "engine/session.h"
#include "platform/ui_scripted.h"
#include "report/layout.h"
#include "report/output.h"
#include "report/render.h"
#include "report/tiskw.h"

namespace ym {

namespace {

const char* kUsage =
    "usage: yearmove print LAYOUT --table TABLE [--order TAG] [--for EXPR] [--label]\n"
    "                      (--pdf FILE | --html FILE | --doc FILE | --text FILE | --printer NAME)\n";

// The first name that exists and is not a directory wins. For KLI the order is KLI, KLI.dbf,
// DATA\KLI.dbf, DATA_NAST\KLI.dbf; an empty result means that none matched.
std::string find_table(const std::string& name) {
  std::vector<std::string> tries{name, name + ".dbf"};
  for (const char* dir : {"DATA\\", "DATA_NAST\\"}) tries.push_back(std::string(dir) + name + ".dbf");
  for (const std::string& t : tries) {
    std::string n = xb::paths::native_path(t);
    if (xb::io::exists(n) && !std::filesystem::is_directory(n)) return n;
  }
  return {};
}

}  // namespace

int run_print(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string layout, table, order, cond, kind, target;
  bool label = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option with a value counts only when another argument follows; a trailing --table falls
    // through to the dash test below and ends in the usage text.
    bool more = i + 1 < args.size();
    if (a == "--table" && more) table = args[++i];
    else if (a == "--order" && more) order = args[++i];
    else if (a == "--for" && more) cond = args[++i];
    else if (a == "--label") label = true;
    else if ((a == "--pdf" || a == "--html" || a == "--doc" || a == "--text" || a == "--printer") && more) {
      // One output per run: a second one, even of the same kind, is a usage error.
      if (!kind.empty()) {
        err << kUsage;
        return 2;
      }
      kind = a.substr(2);
      target = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      err << kUsage;
      return 2;
    } else if (layout.empty()) {
      layout = a;
    } else {
      err << kUsage;
      return 2;
    }
  }
  if (layout.empty() || table.empty() || kind.empty()) {
    err << kUsage;
    return 2;
  }
  std::string path = find_table(table);
  if (path.empty()) {
    err << "yearmove print: tabulka " << table << " neexistuje\n";
    return 2;
  }
  xb::Session& s = xb::session(1);
  try {
    s.set_deleted(true);
    xb::UseOptions uo;
    uo.read_only = true;
    uo.again = true;
    xb::WorkArea& w = s.use(path, std::filesystem::path(path).stem().string(), uo);
    if (!order.empty()) xb::set_order(w, order);
    if (!cond.empty()) w.set_filter(report::expression_filter(s, cond), cond);
    ui::ScriptedUi batch(ui::ScriptedUi::Policy::Batch(err));
    report::TiskwEnv env;
    env.ui = &batch;
    env.session = &s;
    env.log = [&](const std::string& line) { err << "yearmove print: " << line << "\n"; };
    int rc = 0;
    std::string name = std::filesystem::path(layout).stem().string();
    if (kind == "pdf" || kind == "html" || kind == "doc") {
      int r = report::export_graphic(env, layout, label, target, kind == "pdf" ? "PDF" : kind == "html" ? "HTML" : "DOC", {});
      if (r != 0) {
        err << "yearmove print: " << report::export_refusal_text(r) << "\n";
        // Refusal -1 is told apart by exit status 3; the others give 1.
        rc = r == -1 ? 3 : 1;
      }
    } else {
      report::Document d;
      std::string why;
      if (!report::render_layout(env, layout, label, {}, &d, &why)) {
        err << "yearmove print: " << why << "\n";
        rc = 1;
      } else if (kind == "text") {
        xb::io::replace_file(target, report::to_text(d));
      } else {
        // The printer gets a PDF through a temporary file, which is removed as soon as lp has
        // returned, whether or not it took the job.
        std::string pdf = (std::filesystem::temp_directory_path() / ("ym_print_" + name + ".pdf")).string();
        xb::io::replace_file(pdf, report::to_pdf(d, name));
        int r = ui::run_program({"lp", "-d", target, pdf});
        xb::io::remove_file(pdf);
        if (r != 0) {
          err << "yearmove print: tiskárna " << target << " úlohu nepřijala (" << r << ")\n";
          rc = 1;
        }
      }
    }
    // A print job leaves no file to name, so it ends without this line.
    if (rc == 0 && kind != "printer") out << "Sestava byla uložena do souboru " << target << ".\n";
    s.close(w.alias());
    return rc;
  } catch (const xb::Error& e) {
    err << "yearmove print: " << e.what() << "\n";
    // The error may come before or after the table was opened, and w is out of scope here, so the
    // whole session is closed instead of one alias.
    s.close_all();
    return 2;
  }
}

}  // namespace ym
