// xappe: one table of the previous year's data or settings folder copied
// over the new year's through the work file xappe.dbf (the structure, the
// code-list and the document steps share it).
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/ascii.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/index.h"
#include "engine/memvars.h"
#include "engine/paths.h"
#include "engine/session.h"
#include "engine/tableops.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "qb_class/qb_proc.h"
#include "soubory/dictionary.h"
#include "soubory/oprava.h"
#include "yearmove/index_aside.h"
#include "yearmove/prevod.h"
#include "yearmove/steps.h"
#include "yearmove/progress.h"
#include "yearmove/work_rows.h"

namespace ym {

using qb_class::QbProc;

std::string shown_path(const QbProc& qb, const std::string& text) {
  std::string t = qb_class::trim_text(text);
  if (t.empty()) return t;
  std::string p = qb.work_file(t);
  if ((t.back() == '\\' || t.back() == '/') && (p.empty() || p.back() != '/')) p += '/';
  return p;
}

namespace {
// The work file, in the working folder.
constexpr const char* kWorkFile = "xappe.dbf";

// The work file: the rows of source visible with skip_deleted, written over
// what it held. It is scratch: the rows stay in the previous year's table.
void write_work_file(const std::string& work, const std::string& source, bool skip_deleted) {
  xb::io::ScratchWrites scratch;
  xb::Session own(0);
  own.set_deleted(skip_deleted);
  xb::WorkArea& w = own.select(1);
  xb::OpenOptions o;
  o.read_only = true;
  w.attach(xb::Table::open(source, o), "STARY");
  xb::copy_to(w, work);
  w.close();
}
}  // namespace

WorkCopies::WorkCopies(Run& run) : run_(run), inner_(run.work_copies != nullptr) {
  if (!inner_) run.work_copies = this;
}

WorkCopies::~WorkCopies() {
  if (!inner_) run_.work_copies = nullptr;
}

void WorkCopies::defer(const std::string& source, bool skip_deleted) {
  source_ = source;
  skip_deleted_ = skip_deleted;
}

void WorkCopies::finish() {
  if (inner_ || source_.empty()) return;
  const std::string source = std::move(source_);
  source_.clear();
  try {
    write_work_file(run_.qb.work_file(kWorkFile), source, skip_deleted_);
  } catch (const xb::Error& e) {
    run_.qb.chyba(e.code(), e.what(), "XAPPE", false);
  }
}

namespace {
// Up to this many rows a copy keeps the target's index current record by
// record rather than building it again.
constexpr uint32_t kKeptIndexRows = 256;
}  // namespace

bool xappe(Run& run, const std::string& table, bool index) {
  QbProc& qb = run.qb;
  xb::Session& s = run.session();
  s.close_all();
  std::string name = xb::ascii_upper(qb_class::trim_text(table));
  bool settings = name == "UZIVATEL" || name == "PRG_NAST" || name == "FIRMY";
  const std::string& src = settings ? run.old_settings : run.old_data;
  const std::string& dst = settings ? run.new_settings : run.new_data;
  if (!run.file_exists(src + name)) {
    qb.mb("Soubor ve starém roce " + run.shown(src + name) + " nebyl nalezen !",
          ui::kBoxOk + ui::kIconInformation, "Převod");
    return false;
  }
  if (!qb.use("NOVY", dst + name, index, true)) return false;
  if (!qb.use("STARY", src + name, index, true)) return true;
  xb::WorkArea& nw = *s.find("NOVY");
  xb::WorkArea& old = *s.find("STARY");
  bool emptied = false;
  IndexAside ix;
  try {
    uint32_t physical = old.reccount();
    // The engine copies the table whole: the window shows the table, its
    // rows counted when they stand in the new year.
    RowProgress progress(qb.ui(), name, physical);
    // The work file holds the rows copied; with a WorkCopies standing it is
    // written once for the last copy, and the rows go straight across.
    const bool skip_deleted = s.deleted_on();
    if (run.work_copies) {
      run.work_copies->defer(old.table().path(), skip_deleted);
    } else {
      xb::io::ScratchWrites scratch;
      xb::copy_to(old, qb.work_file(kWorkFile));
    }
    if (nw.reccount() > 0) xb::zap(nw);
    emptied = true;
    // A bulk refill, and one whose index is built again afterwards anyway
    // (the index flag), sets the index aside and builds it after the rows;
    // a few records of any other go into it as they are appended, sparing
    // the index file made anew (the file system's dearest call here).
    if (index || physical > kKeptIndexRows) ix.drop(nw);
    xb::AppendOptions from;
    from.skip_deleted = skip_deleted;
    xb::AppendStats st = xb::append_from(nw.table(), old.table(), from);
    progress.add(physical);
    nw.table().flush_later();
    if (ix.dropped()) {
      ix.rebuild(nw);
    } else if (index) {
      std::vector<xb::TagDef> tags = xb::tag_defs(nw);
      if (!tags.empty()) xb::build_tags(nw, tags);
    }
    nw.go_bottom();
    run.report.table(name, physical, st.appended, physical - st.appended);
    run.report.rewritten(dst + name);
  } catch (const xb::Error& e) {
    qb.chyba(e.code(), e.what(), "XAPPE", false);
    std::string text = "Soubor " + name + " se nepodařilo převést (" + e.what() + ").";
    if (emptied) text += "#Tabulka minulého roku zůstala, jak byla.";
    if (ix.dropped()) {
      try {
        ix.rebuild(nw);
      } catch (const xb::Error& e2) {
        qb.chyba(e2.code(), e2.what(), "XAPPE", false);
      }
    }
    qb.oznam(text);
    // The copy did not go through: the caller sees NOVY closed, as when
    // nothing was done (a table the run needs ends it).
    s.close("NOVY");
  }
  return s.used("NOVY");
}

}  // namespace ym
