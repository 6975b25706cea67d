/*
 * Connects the application object to the report engine. One function stores a callback in qb that
 * builds a fresh environment for each report and feeds the engine's log lines into qb's error
 * reporting; the callback refers to qb, which must outlive it. The other turns a grid's shown
 * columns into a layout file that the engine can print.
 */
#include "yearmove/print_hook.h"

#include <algorithm>
#include <filesystem>

#include "engine/error.h"
#include "engine/session.h"
#include "qb_class/app.h"
#include "qb_class/qb_grid.h"
#include "qb_class/qb_proc.h"
#include "report/list.h"
#include "report/tiskw.h"

namespace ym {

void install_tiskw(qb_class::QbProc& qb) {
  qb.tiskw = [&qb](const std::string& report) {
    report::TiskwEnv env;
    env.ui = &qb.ui();
    env.session = &qb_class::current_session();
    env.work_dir = qb.work_dir();
    // Lines come as "number text" for engine errors, plain text otherwise.
    env.log = [&qb](const std::string& line) {
      // "12 No table" is split at the first space into number 12 and its text; a line with
      // anything but digits before the space goes on whole, with number 0.
      size_t sp = line.find(' ');
      bool numbered = sp != std::string::npos && sp > 0 &&
                      std::all_of(line.begin(), line.begin() + long(sp), [](char c) { return c >= '0' && c <= '9'; });
      if (numbered) qb.chyba(std::stoi(line.substr(0, sp)), line.substr(sp + 1), "tiskw");
      else qb.chyba(0, line, "tiskw");
    };
    report::tiskw(env, report);
  };
}

std::string grid_list_layout(qb_class::QbProc& qb, qb_class::qb_grid& grid, const std::string& name,
                             const std::string& title) {
  std::vector<report::ListColumn> cols;
  xb::WorkArea* w = grid.area();
  for (int n : grid.shown_columns()) {
    const qb_class::GridColumn* c = grid.column(n);
    if (!c) continue;
    report::ListColumn lc;
    lc.caption = c->caption;
    lc.expr = c->binding;
    // A width of 96 gives (96 - 16) / 8 = 10 and an unset one gives 10 too; the clamp keeps the
    // result within 3 to 60.
    lc.width = std::clamp(c->width > 0 ? (c->width - 16) / 8 : 10, 3, 60);
    if (w) {
      int f = w->table().field_index(qb_class::binding_field(c->binding));
      if (f >= 0) {
        const xb::Field& fl = w->table().fields()[size_t(f)];
        lc.number = fl.type == 'N' || fl.type == 'F' || fl.type == 'Y' || fl.type == 'I' || fl.type == 'B';
        // The field's length can only widen the column, and to 60 at most.
        lc.width = std::max<int>(lc.width, std::min(60, fl.len));
      }
    }
    cols.push_back(lc);
  }
  std::filesystem::path dir = std::filesystem::path(qb.work_dir()) / "PRAC";
  std::string stem = (dir / name).string();
  try {
    std::filesystem::create_directories(dir);
    report::write_layout(stem + ".FRX", report::list_layout(title, cols));
  } catch (const std::exception& e) {
    qb.oznam(std::string("Sestavu seznamu nelze zapsat: ") + e.what());
    return {};
  }
  return stem;
}

}  // namespace ym
