// The main line: start-up steps 1-15, then the transfer steps in order.
#include "yearmove/startup.h"

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/memvars.h"
#include "engine/paths.h"
#include "engine/session.h"
#include "qb_class/app.h"
#include "qb_class/qb_proc.h"
#include "qb_class/tx.h"
#include "platform/workstation.h"
#include "soubory/oprava.h"
#include "yearmove/carried.h"
#include "yearmove/precheck.h"
#include "yearmove/snapshot.h"
#include "yearmove/steps.h"

namespace fs = std::filesystem;

namespace ym {

const char* const kWindowTitlePrompt = "Název okna:";
const char* const kNotLoaded = "Nahrání dat nebylo provedeno.";

namespace {

const char* const kWorkFolders[] = {"PRAC", "DATA", "DATA_DEF", "DATA_NAST", "REP", "ZAL", "EXPORTY", "IMPORTY"};
const char* const kCaption = "QB-FIDAR 2015";

Say box_kind(int type) {
  switch (ui::BoxKind::icon(type)) {
    case ui::kIconStop: return "zpráva (stop)";
    case ui::kIconQuestion: return "zpráva (otázka)";
    case ui::kIconExclamation: return "zpráva (upozornění)";
    case ui::kIconInformation: return "zpráva (informace)";
    default: return "zpráva";
  }
}

// An ending of a run that refused to start.
Say refused(const Say& why) { return Say("předčasně ukončeno, odmítnuto: %1", {why}); }

// A question and the operator's reply, for the report.
Say answered(const std::string& text, const Say& reply) { return Say::join({text, reply}, "\n-> "); }

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string now_text() { return xb::local_time_text("%d.%m.%Y %H:%M:%S"); }

xb::Value C(const std::string& s) { return xb::Value::Char(s); }
xb::Value N(double n) { return xb::Value::Number(n, 0); }
xb::Value L(bool b) { return xb::Value::Logical(b); }

// Restores the current folder when the run leaves.
class CwdGuard {
 public:
  CwdGuard() {
    std::error_code ec;
    old_ = fs::current_path(ec);
  }
  ~CwdGuard() {
    std::error_code ec;
    if (!old_.empty()) fs::current_path(old_, ec);
  }

 private:
  fs::path old_;
};

// Sets a "ccf" variable from --set text: a number where the variable is
// numeric, else text. False when a numeric variable gets no number.
bool set_ccf(xb::VarRegistry& vars, const std::string& name, const std::string& text) {
  const xb::Value* cur = vars.find(name);
  if (cur && cur->is_number()) {
    std::string t = trim(text);
    size_t used = 0;
    double d = 0;
    try {
      d = std::stod(t, &used);
    } catch (...) {
      return false;
    }
    if (used != t.size() || !std::isfinite(d)) return false;
    vars.set(name, xb::Value::Number(d, cur->dec));
    return true;
  }
  vars.set(name, C(text));
  return true;
}

// The end of a run for the operator: the report's last lines and the text
// of the summary box.
struct Summary {
  std::vector<Say> lines;
  Say box;
  int type = ui::kIconInformation;
};

// The kinds of documents the steps count, in the three languages.
Say kind_text(const std::string& cz) {
  static const char* const kinds[][3] = {
      {"pokladní doklady", "Kassenbelege", "cash documents"},
      {"bankovní platby", "Bankzahlungen", "bank payments"},
      {"faktury", "Rechnungen", "invoices"},
      {"opisy faktur", "Rechnungskopien", "invoice copies"},
      {"řádky zaúčtování", "Buchungszeilen", "journal lines"},
  };
  for (const auto& k : kinds)
    if (cz == k[0]) return Say::three(k[0], k[1], k[2]);
  return cz;
}

Summary summarize(const Report& rep, int status, bool went_through, int errors, const std::string& log,
                  const std::string& dry_run_of) {
  using T = Say;
  Summary s;
  Say head;
  if (status == kExitDone) {
    head = T::three("Převod byl dokončen.", "Der Übertrag ist abgeschlossen.", "The transfer is done.");
  } else if (went_through) {
    head = T::join({T::three("Převod doběhl s chybami (", "Der Übertrag lief mit Fehlern durch (",
                             "The transfer ran through with errors ("),
                    std::to_string(errors),
                    T::three("), nový rok byl vrácen do stavu před převodem.",
                             "), das neue Jahr wurde auf den Stand vor dem Übertrag zurückgesetzt.",
                             "), the new year was put back as it was before the transfer.")});
    s.type = ui::kIconStop;
  } else if (status == kExitCancelled) {
    head = T::three("Převod nebyl proveden.", "Der Übertrag wurde nicht durchgeführt.", "The transfer was not made.");
    s.type = ui::kIconExclamation;
  } else {
    head = T::three("Převod byl ukončen předčasně.", "Der Übertrag wurde vorzeitig beendet.",
                    "The transfer ended early.");
    s.type = ui::kIconStop;
  }
  if (!dry_run_of.empty())
    head = T::join({T::three("Zkušební převod na kopii nového roku, ve složce ",
                             "Probeübertrag auf einer Kopie des neuen Jahres, im Ordner ",
                             "Dry run on a copy of the new year, nothing changed in "),
                    dry_run_of, T::three(" se nic nezměnilo. ", " wurde nichts geändert. ", ". "), head});
  std::vector<Say> body, kinds;
  for (const auto& [kind, n] : rep.carried_kinds()) kinds.push_back(T::join({kind_text(kind), std::to_string(n)}, " "));
  body.push_back(T::join({T::three("Převedeno: ", "Übertragen: ", "Carried: "),
                          kinds.empty() ? T::three("nic", "nichts", "nothing") : T::join(kinds, ", ")}));
  if (rep.warnings().empty()) {
    body.push_back(T::three("Upozornění: žádná", "Warnungen: keine", "Warnings: none"));
  } else {
    body.push_back(T::join({T::three("Upozornění (", "Warnungen (", "Warnings ("),
                            std::to_string(rep.warnings().size()), std::string("):")}));
    for (const std::string& w : rep.warnings()) {
      std::string one = w;
      std::replace(one.begin(), one.end(), '\n', ' ');
      body.push_back("- " + one);
    }
  }
  body.push_back(T::join({T::three("Protokol: ", "Protokoll: ", "Log: "), log}));
  s.lines.push_back(T::join({T::three("souhrn: ", "Zusammenfassung: ", "summary: "), head}));
  for (const Say& l : body) s.lines.push_back(T::join({std::string("  "), l}));
  std::vector<Say> box = {head};
  box.insert(box.end(), body.begin(), body.end());
  s.box = T::join(box, "\n");
  return s;
}

class MainLine {
 public:
  MainLine(ReportingUi& ui, const StartOptions& opt, Report& rep, std::string work)
      : ui_(ui), opt_(opt), rep_(rep), work_(std::move(work)) {}

  int run();
  // The application object once step 7 has made it.
  qb_class::QbProc* qb() { return app_ ? &app_->qb() : nullptr; }
  void finish();

 private:
  bool startup();
  bool transfer();
  // The lock of the working folder, and a new year left by a run that did
  // not end put back; false when the run cannot start.
  bool take_folder();
  // An earlier transfer into this new year: asked (the window) or refused
  // without --again (batch); false when the run does not go on.
  bool carried_before();
  // The checks before the first write; false (everything told) when any fails.
  bool checks();
  // A dry run writes only into its copy of the working folder: false (told)
  // when a new-year folder lies outside it.
  bool inside_copy();
  // The snapshot of what the run may write; false when it cannot be made.
  bool take_snapshot();
  // After an early end: the new year as it was before the run.
  void put_back();
  // The record of this run's transfer, and its file in the working folder.
  TransferRecord record();
  std::string record_name() const { return opt_.record_name.empty() ? kTransferRecordName : opt_.record_name; }
  void record_failed(const xb::Error& e);
  // After a run that went to its end: the record of the transfer (written
  // aside and synced) put in place, the snapshot kept as the backup. False
  // when the record cannot be put in place.
  bool remember(const std::string& aside);
  // Runs one transfer step in its own section of the report; false when the
  // step ended the run.
  bool step(const Step& s);
  void record_settings();
  void close_all();
  // Error records the framework's error log (chyby.!!!) got since the last
  // call: a step that caught an engine error and went on has logged it there.
  int new_errors();

  ReportingUi& ui_;
  const StartOptions& opt_;
  Report& rep_;
  std::string work_;
  std::unique_ptr<qb_class::App> app_;
  std::unique_ptr<Run> run_;
  int status_ = kExitEarly;
  int64_t log_mark_ = 0;
  int errors_ = 0;
  std::vector<Say> failed_steps_;
  std::string first_error_;
  bool went_through_ = false;  // every step ran, some with errors
  std::string station_, started_;
  RunLock lock_;
  std::optional<Snapshot> snap_;
  // The snapshot's places that it keeps whole, and the names it leaves out.
  std::vector<std::string> whole_places_, unkept_names_;
  std::optional<TransferRecord> earlier_;
  CarriedRows carried_;
};

const char* const kLockName = "prevod.lck";
const char* const kNoteName = "prevod.zal";

int MainLine::new_errors() {
  if (!app_) return 0;
  std::string path = app_->qb().work_file("chyby.!!!");
  try {
    if (!xb::io::exists(path)) return 0;
    xb::io::File f = xb::io::File::open(path, xb::io::File::kReadOnly);
    int64_t size = f.size();
    if (size < log_mark_) log_mark_ = 0;
    std::string tail(size_t(size - log_mark_), '\0');
    tail.resize(f.read_at(log_mark_, tail.data(), tail.size()));
    log_mark_ = size;
    int n = 0;
    for (size_t at = tail.find("Chyba:"); at != std::string::npos; at = tail.find("Chyba:", at + 1)) {
      // The record's number and text, up to its line end, for the operator.
      if (++n == 1 && first_error_.empty()) {
        size_t eol = tail.find_first_of("\r\n", at);
        first_error_ = trim(xb::to_utf8(tail.substr(at + 6, eol == std::string::npos ? eol : eol - at - 6), 1250));
      }
    }
    return n;
  } catch (const xb::Error&) {
    return 0;
  }
}

void MainLine::close_all() {
  if (qb_class::current_datasession() != 1) qb_class::set_datasession(1);
  if (app_) app_->qb().datses = 1;
  xb::session(1).close_all();
}

bool MainLine::startup() {
  xb::VarRegistry& v = qb_class::vars();
  rep_.stage("spuštění");

  // 1. Environment. The engine's defaults are the run's: tables open shared
  // unless asked otherwise, several record locks per table, no code-page
  // question, dates with four-digit years, bare names in the working folder.
  // 2. The working folders.
  for (const char* f : kWorkFolders) {
    std::string native = xb::paths::native_path(f);
    if (xb::io::is_dir(native)) continue;
    try {
      xb::io::make_dirs(native);
    } catch (const xb::Error& e) {
      ui_.message_box(std::string("Nelze vytvořit pracovní složku ") + f + ".\n" + e.describe(),
                      ui::kBoxOk | ui::kIconStop, kCaption);
      rep_.end(Say("předčasně ukončeno: pracovní složku %1 nelze vytvořit", {std::string(f)}));
      status_ = kExitEarly;
      return false;
    }
  }
  // 3. Collation: only plain byte order ("machine") is built, the fallback
  // of "czech"; nothing is shown.
  // 4. All tables closed.
  close_all();
  // 5. Records marked deleted are invisible from now on; dates day.month.year
  // with a four-digit year are the engine's and the views' own form.
  xb::session(1).set_deleted(true);

  // 6./7. The framework is linked in. Language, the application object.
  v.clear();
  v.set("txjazyk", N(0));
  v.set("sest_en", L(false));
  // The operator's language, when the command line gives it.
  if (opt_.lang > 0 && opt_.lang <= 2) v.set("txjazyk", N(opt_.lang));
  app_ = std::make_unique<qb_class::App>(ui_, work_);
  qb_class::QbProc& q = app_->qb();
  q.fmikona = "JX2015w.ico";
  q.fmtext = "QB-FIDAR 2015";
  q.prg_nazev = "FIDAR";
  q.datses = 1;
  soubory::install_zap_handler(q);
  q.on_log_failure = [this](const std::string& path) { rep_.note(Say("Chybový protokol %1 nelze zapsat.", {path})); };
  v.set("uz_cislo", N(0));
  run_ = std::make_unique<Run>(Run{q, v, rep_});
  if (!take_folder()) return false;

  // 8. Folders, then ICESTY.CFG over them.
  v.set("ccfnas", C("DATA_NAST\\"));
  v.set("ccfuzi", C("DATA_NAST\\UZIVATEL"));
  v.set("ccfdef", C("DATA_DEF\\"));
  v.set("ccfcis", C("DATA\\"));
  v.set("ccfexe", C(""));
  v.set("ccfhlp", C(""));
  v.set("ccfzal", C("ZAL\\"));
  v.set("ccfrep", C("REP\\"));
  v.set("ccfcfi", N(0));
  std::string cfg = q.work_file("ICESTY.CFG");
  if (xb::io::exists(cfg)) {
    try {
      int n = xb::restore_mem_file(v, cfg, true);
      rep_.note(Say("ICESTY.CFG: obnoveno proměnných: %1", {std::to_string(n)}));
    } catch (const xb::Error& e) {
      // A damaged file changes nothing: the defaults stand.
      q.chyba(e.code(), e.describe(), "PREVOD");
      q.mb("Soubor ICESTY.CFG je poškozen, platí výchozí nastavení složek.\n" + e.describe(),
           ui::kBoxOk | ui::kIconExclamation);
    }
  } else {
    rep_.note("ICESTY.CFG nenalezen: platí výchozí složky");
  }
  // The export and import folders have no value of their own; the dialog
  // edits them, so they start at the working folders made above.
  if (!v.exists("ccfEXP")) v.set("ccfEXP", C("EXPORTY\\"));
  if (!v.exists("ccfIMP")) v.set("ccfIMP", C("IMPORTY\\"));
  for (auto& [name, text] : opt_.sets) {
    if (!set_ccf(v, name, text)) {
      q.mb("Proměnná " + name + " je číselná: " + text + " není číslo.", ui::kBoxOk | ui::kIconStop);
      rep_.end(Say("zrušeno: chybný argument: --set %1=%2", {name, text}));
      status_ = kExitCancelled;
      return false;
    }
  }

  // 9. User, periods, switches, the closing year.
  v.set("uz_cislo", N(0));
  v.set("uobdobi", N(201412));
  v.set("nobdobi", N(201501));
  for (const char* flag : step_flags()) v.set(flag, L(true));
  v.set("s_rok", C("2014"));

  // 10. The previous year's folders.
  auto [old_nas, old_data] = previous_year_folders(v.get_str("s_rok"));
  v.set("dir_s_uz", C(old_nas));
  v.set("dir_s", C(old_data));

  // What the command line gives stands over the proposals.
  if (opt_.old_settings) v.set("dir_s_uz", C(*opt_.old_settings));
  if (opt_.old_data) v.set("dir_s", C(*opt_.old_data));
  if (opt_.first_period) v.set("nobdobi", N(*opt_.first_period));
  for (const std::string& flag : opt_.off) v.set(flag, L(false));

  // 11. The options dialog (an unattended run confirms what it was given).
  v.set("volba", N(2));
  if (opt_.batch) {
    v.set("volba", N(1));
    rep_.note("dialog voleb nezobrazen (dávkový běh)");
  } else {
    i2012wp(*run_);
  }

  // 12. Anything but the transfer button cancels; nothing has been written.
  if (v.get_num("volba", 2) != 1) {
    q.oznam(kNotLoaded);
    record_settings();
    rep_.end(Say("zrušeno: %1", {kNotLoaded}));
    status_ = kExitCancelled;
    return false;
  }

  // 14. What the new settings folder already holds is not carried.
  std::string nas = xb::paths::addbs(v.get_str("ccfnas"));
  v.set("iq_firmy", L(!xb::paths::exists(nas + "FIRMY.DBF")));
  v.set("iq_uzivatel", L(!xb::paths::exists(nas + "UZIVATEL.DBF")));
  v.set("iq_prgn", L(!xb::paths::exists(nas + "PRG_NAST.DBF")));

  // 15. Folders with a trailing backslash.
  v.set("dir_s", C(xb::paths::addbs(v.get_str("dir_s"))));
  v.set("dir_n", C(xb::paths::addbs(v.get_str("ccfcis"))));
  run_->resolve();
  record_settings();
  if (!opt_.dry_run_of.empty() && !inside_copy()) return false;

  // Files written aside by a run or repair that was killed (after the
  // put-back of a run that did not end, which takes none of them back).
  for (const std::string& dir : {q.work_dir(), qb_class::resolve_in(q.work_dir(), v.get_str("ccfcis")),
                                 qb_class::resolve_in(q.work_dir(), v.get_str("ccfnas"))})
    for (const std::string& name : xb::io::remove_stale_temps(dir))
      rep_.note(Say("ponecháno přerušeným během a odstraněno: %1", {(fs::path(dir) / name).string()}));

  // Before anything is written: an earlier transfer, the checks. (Steps 14
  // and 15 only set variables, so they come first.)
  if (!carried_before()) return false;
  if (!checks()) return false;

  // 13. ICESTY.CFG anew with the "ccf" family.
  xb::save_mem_file(v, cfg, "ccf*");
  rep_.note("ICESTY.CFG zapsán");
  return true;
}

void MainLine::record_settings() {
  const xb::VarRegistry& v = qb_class::vars();
  auto put = [&](const std::string& name) {
    if (const xb::Value* x = v.find(name)) rep_.setting(name, ui::value_text(*x));
  };
  for (const char* n : {"s_rok", "uobdobi", "nobdobi", "dir_s_uz", "dir_s", "dir_n"}) put(n);
  for (const std::string& n : v.names())
    if (xb::name_like("ccf*", n)) put(n);
  for (const char* n : step_flags()) put(n);
  for (const char* n : {"iq_uzivatel", "iq_prgn", "iq_firmy", "volba"}) put(n);
}

bool MainLine::step(const Step& s) {
  const char* title = s.name;
  rep_.stage(title);
  if (s.flag && !qb_class::vars().get_bool(s.flag)) {
    rep_.note(Say("vynecháno (%1 vypnuto)", {std::string(s.flag)}));
    return true;
  }
  if (s.fresh) close_all();
  rep_.collect_warnings(true);
  bool go_on = run_step(s, *run_);
  rep_.collect_warnings(false);
  // The allocator keeps large freed buffers for the next step to reuse;
  // what is still free once a step is over goes back to the system, so
  // that a long process does not grow round after round.
  malloc_trim(0);
  if (int n = new_errors()) {
    rep_.note(n == 1 ? Say("1 chyba zapsána v chyby.!!!") : Say("chyb zapsaných v chyby.!!!: %1", {std::to_string(n)}));
    errors_ += n;
    failed_steps_.push_back(title);
  }
  if (go_on) return true;
  if (!first_error_.empty()) {
    // What the step met first, when it only said that it cannot go on.
    run_->qb.mb(std::string("Převod byl ukončen v kroku ") + title + ".\nPrvní chyba: " + first_error_ +
                    "\nPodrobnosti jsou v souboru chyby.!!! a v protokolu prevod.log.",
                ui::kBoxOk | ui::kIconStop);
    rep_.end(Say("předčasně ukončeno v kroku %1; první chyba: %2", {title, first_error_}));
    status_ = kExitEarly;
    return false;
  }
  rep_.end(Say("předčasně ukončeno v kroku %1", {title}));
  status_ = kExitEarly;
  return false;
}

bool MainLine::transfer() {
  Run& r = *run_;
  // The tables written in place are synced in the background; the run is
  // done when they are on disk.
  xb::io::SyncBatch syncs;
  new_errors();  // what the log held before the transfer is not this run's
  first_error_.clear();
  if (!take_snapshot()) return false;
  // While the snapshot's note stands, every file of the new year's folders
  // is kept in the snapshot, and a run that ends early, or a killed one at
  // its next start, puts the new year back from it: the order of the renames
  // alone leaves each file old or new, and only the run's end needs the
  // disk. So the steps' syncs of the new year's files and of the working
  // folder (whose work files each run writes anew) are held and made
  // together once the last step is done, before the note goes.
  std::optional<xb::io::HeldSyncs> held;
  // For the same reason a file made where none was, in a folder that the
  // snapshot keeps whole, is made under its own name: putting the new year
  // back removes it.
  std::optional<xb::io::InPlaceCreates> in_place;
  if (xb::io::exists(r.qb.work_file(kNoteName))) {
    held.emplace(std::vector<std::string>{r.qb.work_file(r.new_data), r.qb.work_file(r.new_settings),
                                          r.qb.work_file("")});
    in_place.emplace(whole_places_, unkept_names_);
  }
  // The copies of the steps leave the work file xappe.dbf to the run's end.
  WorkCopies copies(r);
  r.earlier = earlier_ ? &earlier_->rows : nullptr;
  r.carried = &carried_;
  for (const Step& s : steps())
    if (!step(s)) {
      // What the run wrote before it ended (its errors' log among it) is
      // on disk all the same; the new year is put back anyway.
      try {
        if (held) held->commit();
      } catch (const xb::Error&) {
      }
      return false;
    }
  copies.finish();
  if (int n = new_errors()) {
    errors_ += n;
    failed_steps_.push_back("zápis na disk");
  }
  close_all();
  // The record of the transfer is written now and synced with the tables.
  std::string record_aside;
  if (errors_ == 0) {
    try {
      record_aside = record().write_aside(app_->qb().work_file(record_name()));
    } catch (const xb::Error& e) {
      record_failed(e);
      return false;
    }
  }
  try {
    syncs.wait();
    if (held) held->commit();
  } catch (const xb::Error& e) {
    r.qb.chyba(e.code(), e.what(), "PREVOD", false);
    if (int n = new_errors()) {
      errors_ += n;
      failed_steps_.push_back("zápis na disk");
    }
  }
  if (errors_ > 0) {
    // A step that met an engine error told it and went on: the run went
    // through, but it did not succeed.
    std::string n = std::to_string(errors_);
    app_->qb().mb("Převod doběhl s chybami (" + n + "), zapsanými v souboru chyby.!!!, v krocích: " +
                      Say::join(failed_steps_, ", ").in(0) + ".\nPrvní chyba: " + first_error_ +
                      "\nPodrobnosti jsou v protokolu prevod.log.",
                  ui::kBoxOk | ui::kIconStop);
    went_through_ = true;
    rep_.end(Say("dokončeno s chybami: %1 v chyby.!!! (%2); první: %3",
                 {n, Say::join(failed_steps_, ", "), first_error_}));
    status_ = kExitEarly;
    if (!record_aside.empty()) xb::io::remove_file(record_aside);
    return false;
  }
  in_place.reset();
  held.reset();
  if (!remember(record_aside)) return false;
  rep_.end("dokončeno");
  status_ = kExitDone;
  return true;
}

bool MainLine::take_folder() {
  qb_class::QbProc& q = app_->qb();
  station_ = platform::computer_name();
  if (station_.empty()) station_ = "?";
  started_ = now_text();
  std::string holder;
  bool locked = false;
  try {
    locked = lock_.acquire(q.work_file(kLockName), station_, started_, &holder);
  } catch (const xb::Error& e) {
    q.mb("Pracovní složku nelze zamknout pro převod: " + e.describe(), ui::kBoxOk | ui::kIconStop);
    rep_.end(Say("předčasně ukončeno: pracovní složku nelze zamknout: %1", {e.describe()}));
    return false;
  }
  if (!locked) {
    std::string who = holder.empty() ? std::string("neznámá stanice") : holder;
    q.mb("V této pracovní složce právě běží jiný převod (stanice a začátek: " + who +
             ").\nPřevod nebyl spuštěn, nic nebylo zapsáno.",
         ui::kBoxOk | ui::kIconStop);
    rep_.end(refused(Say("ve složce běží jiný převod (%1)", {who})));
    return false;
  }
  // A run that did not end (a power cut, a killed program) left its
  // snapshot: the new year goes back to it first.
  std::string note = q.work_file(kNoteName);
  try {
    std::optional<Snapshot> left = Snapshot::pending(note);
    if (!left) return true;
    rep_.stage("nový rok vrácen");
    left->restore();
    rep_.note(Say("záloha nedoběhlého převodu %1: vráceno %2, smazáno %3",
                  {left->folder(), std::to_string(left->restored()), std::to_string(left->removed())}));
    q.mb("Předchozí převod v této složce nedoběhl do konce.\nNový rok byl vrácen do stavu před ním (ze zálohy " +
             left->folder() + ").",
         ui::kBoxOk | ui::kIconExclamation);
  } catch (const xb::Error& e) {
    q.mb("Předchozí převod v této složce nedoběhl do konce a nový rok se nepodařilo vrátit do stavu před ním: " +
             e.describe() + "\nPřevod nebyl spuštěn. Záloha nového roku před převodem je ve složce ZAL; soubor " +
             std::string(kNoteName) + " v pracovní složce na ni ukazuje.",
         ui::kBoxOk | ui::kIconStop);
    rep_.end(Say("předčasně ukončeno: nedoběhlý převod nelze vrátit: %1", {e.describe()}));
    return false;
  }
  return true;
}

bool MainLine::carried_before() {
  qb_class::QbProc& q = app_->qb();
  xb::VarRegistry& v = qb_class::vars();
  std::string when;
  try {
    earlier_ = TransferRecord::read(q.work_file(record_name()));
  } catch (const xb::Error& e) {
    q.mb("Záznam o předchozím převodu " + record_name() + " nelze přečíst: " + e.describe() +
             "\nPřevod nebyl spuštěn, nic nebylo zapsáno.",
         ui::kBoxOk | ui::kIconStop);
    rep_.end(refused(Say("záznam o předchozím převodu nelze přečíst: %1", {e.describe()})));
    return false;
  }
  if (earlier_) {
    when = "dne " + earlier_->when + " (z " + earlier_->old_data + ")";
  } else {
    // Without the record: the company's accounts marked converted.
    try {
      std::string dod = q.table_path(xb::paths::addbs(v.get_str("ccfcis")) + "DOD");
      if (xb::io::exists(dod)) {
        xb::OpenOptions o;
        o.read_only = true;
        auto t = xb::Table::open(dod, o);
        int f = t->field_index("KONV_UCTB");
        if (f >= 0 && t->record_count() > 0) {
          std::string rec(size_t(t->record_length()), ' ');
          t->read_record(1, rec.data());
          if (t->get(rec.data(), f).logical()) when = "(datum neznámé, účty firmy jsou označeny jako převedené)";
        }
      }
    } catch (const xb::Error&) {
      // An unreadable DOD is the checks' and the structure repair's.
    }
    if (when.empty()) return true;
  }
  rep_.note(Say("do nového roku se už převádělo: %1", {when}));
  const std::string text = "Převod do tohoto roku už proběhl " + when + ".";
  if (opt_.batch) {
    if (opt_.again) {
      rep_.note("převedeno znovu (--again)");
      return true;
    }
    q.mb(text + "\nZnovu jej spustí volba --again. Nic nebylo zapsáno.", ui::kBoxOk | ui::kIconStop);
    rep_.end(refused(Say("převod už proběhl %1; chybí --again", {when})));
    return false;
  }
  int answer = q.mb(text + "\nPřevést znovu? Doklady převedené minule se nahradí jejich současnou podobou z " +
                        "minulého roku, řádky pořízené v novém roce zůstanou.",
                    ui::kBoxYesNo | ui::kIconQuestion | ui::kDefaultSecond);
  if (answer == ui::kYes) return true;
  q.oznam(kNotLoaded);
  rep_.end(Say("zrušeno: nepřevedeno znovu; %1", {kNotLoaded}));
  status_ = kExitCancelled;
  return false;
}

bool MainLine::inside_copy() {
  qb_class::QbProc& q = app_->qb();
  xb::VarRegistry& v = qb_class::vars();
  std::error_code ec;
  const std::string root = fs::weakly_canonical(work_, ec).string() + "/";
  for (const char* var : {"dir_n", "ccfnas"}) {
    std::string f = fs::weakly_canonical(q.work_file(xb::paths::addbs(v.get_str(var))), ec).string() + "/";
    if (f.compare(0, root.size(), root) == 0) continue;
    q.mb("Zkušební převod nelze provést: složka " + shown_path(q, v.get_str(var)) + " (" + var +
             ") neleží v instalaci nového roku " + opt_.dry_run_of + ", kopie by ji nezahrnula.\nNic nebylo zapsáno.",
         ui::kBoxOk | ui::kIconStop);
    rep_.end(refused(Say("zkouška kopíruje jen pracovní složku, %1 leží mimo", {std::string(var)})));
    return false;
  }
  return true;
}

bool MainLine::checks() {
  qb_class::QbProc& q = app_->qb();
  auto t0 = std::chrono::steady_clock::now();
  Precheck pc = check_before_run(q, work_);
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.3f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  rep_.note(Say::join({Say("kontrola před prvním zápisem za %1 s: problémů %2",
                           {std::string(secs), std::to_string(pc.problems.size())}),
                       Say("nový rok %1 bajtů, přečteno %2 bajtů",
                           {std::to_string(pc.new_year_bytes), std::to_string(pc.read_bytes)})},
                      "; "));
  if (pc.problems.empty()) return true;
  std::string text = "Převod nelze spustit, nic nebylo zapsáno:";
  for (const std::string& p : pc.problems) {
    text += "\n- " + p;
    rep_.note(Say("problém: %1", {p}));
  }
  q.mb(text, ui::kBoxOk | ui::kIconStop);
  rep_.end(refused(Say("problémů nalezených před prvním zápisem: %1", {std::to_string(pc.problems.size())})));
  return false;
}

bool MainLine::take_snapshot() {
  qb_class::QbProc& q = app_->qb();
  const std::vector<std::string> skip = {kLockName, kNoteName, "prevod.log", "ICESTY.CFG", "chyby.!!!"};
  std::vector<SnapshotPlace> places;
  std::vector<std::string> seen;
  for (const std::string* folder : {&run_->new_data, &run_->new_settings}) {
    std::string f = q.work_file(*folder);
    std::error_code ec;
    std::string c = fs::weakly_canonical(f, ec).string();
    if (std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
    seen.push_back(c);
    places.push_back({f, {}, skip});
    whole_places_.push_back(f);
  }
  unkept_names_ = skip;
  places.push_back({work_, {record_name()}, {}});
  rep_.stage("záloha nového roku");
  try {
    snap_ = Snapshot::take(q.work_file("ZAL"), q.work_file(kNoteName), places);
  } catch (const xb::Error& e) {
    q.mb("Zálohu nového roku před převodem se nepodařilo vytvořit: " + e.describe() +
             "\nPřevod nezačal, nic nebylo zapsáno.",
         ui::kBoxOk | ui::kIconStop);
    rep_.end(Say("předčasně ukončeno: záloha nového roku nevznikla: %1", {e.describe()}));
    status_ = kExitEarly;
    return false;
  }
  const SnapshotStats& st = snap_->stats();
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.3f", st.seconds);
  rep_.note(Say("souborů %1, bajtů %2 (jako reflink %3) za %4 s: %5",
                {std::to_string(st.files), std::to_string(st.bytes), std::to_string(st.reflinks), std::string(secs),
                 snap_->folder()}));
  return true;
}

TransferRecord MainLine::record() {
  xb::VarRegistry& v = qb_class::vars();
  TransferRecord rec;
  rec.when = started_;
  rec.station = station_;
  rec.folder = work_;
  // The folders as the variables give them.
  rec.old_data = v.get_str("dir_s");
  rec.old_settings = v.get_str("dir_s_uz");
  rec.new_data = v.get_str("dir_n");
  rec.new_settings = v.get_str("ccfnas");
  rec.backup = snap_ ? snap_->folder() : std::string();
  // What an earlier run carried into tables this one left alone stays known.
  if (earlier_) carried_.keep_unmarked(earlier_->rows);
  rec.rows = std::move(carried_);
  return rec;
}

void MainLine::record_failed(const xb::Error& e) {
  app_->qb().mb("Záznam o převodu " + record_name() + " nelze zapsat: " + e.describe(),
                ui::kBoxOk | ui::kIconStop);
  rep_.end(Say("předčasně ukončeno: záznam převodu nelze zapsat: %1", {e.describe()}));
  status_ = kExitEarly;
}

bool MainLine::remember(const std::string& aside) {
  try {
    xb::io::rename_over(aside, app_->qb().work_file(record_name()));
    if (snap_) snap_->keep();
  } catch (const xb::Error& e) {
    xb::io::remove_file(aside);
    record_failed(e);
    return false;
  }
  if (snap_) {
    rep_.stage("záloha před převodem");
    rep_.note(Say("nový rok před převodem je uložen v %1", {snap_->folder()}));
    snap_.reset();
  }
  return true;
}

void MainLine::put_back() {
  if (!snap_) return;
  qb_class::QbProc* q = qb();
  try {
    close_all();
  } catch (...) {
  }
  const Say how = rep_.ended();
  rep_.stage("nový rok vrácen");
  try {
    snap_->restore();
    rep_.note(Say("vráceno souborů %1, odstraněno %2, z %3",
                  {std::to_string(snap_->restored()), std::to_string(snap_->removed()), snap_->folder()}));
    rep_.end(Say("%1; nový rok byl vrácen do stavu před převodem", {how}));
    if (q)
      q->mb("Převod nedoběhl. Nový rok byl vrácen do stavu před převodem; převod lze spustit znovu.",
            ui::kBoxOk | ui::kIconExclamation);
  } catch (const std::exception& e) {
    rep_.end(Say("%1; nový rok nevrácen (%2), vrátí ho příští běh z %3",
                 {how, std::string(e.what()), snap_->folder()}));
    if (q)
      q->mb("Převod nedoběhl a nový rok se nepodařilo vrátit do stavu před převodem (" + std::string(e.what()) +
                ").\nVrátí se při příštím spuštění převodu ze zálohy " + snap_->folder() + ".",
            ui::kBoxOk | ui::kIconStop);
  }
  snap_.reset();
}

int MainLine::run() {
  try {
    if (startup()) transfer();
  } catch (const xb::Error& e) {
    // An engine error nobody handled stops the run; it is logged and told.
    status_ = kExitEarly;
    rep_.end(Say("předčasně ukončeno chybou %1: %2", {std::to_string(e.code()), e.describe()}));
    if (qb_class::QbProc* q = qb()) {
      try {
        q->chyba(e.code(), e.describe(), "PREVOD");
        q->mb("Převod byl ukončen chybou " + std::to_string(e.code()) + ":\n" + e.describe(),
              ui::kBoxOk | ui::kIconStop);
      } catch (...) {
      }
    } else {
      ui_.message_box(e.describe(), ui::kBoxOk | ui::kIconStop, kCaption);
    }
  } catch (const std::exception& e) {
    status_ = kExitEarly;
    rep_.end(Say("předčasně ukončeno chybou: %1", {std::string(e.what())}));
    try {
      ui_.message_box(std::string("Převod byl ukončen chybou:\n") + e.what(), ui::kBoxOk | ui::kIconStop,
                      kCaption);
    } catch (...) {
    }
  }
  if (status_ != kExitDone) put_back();
  finish();
  return status_;
}

void MainLine::finish() {
  try {
    close_all();
  } catch (...) {
  }
  std::string log = app_ ? app_->qb().work_file("prevod.log") : (fs::path(work_) / "prevod.log").string();
  // The operator's language as the run has it (txjazyk, sest_en for the
  // report), else as the command line gave it.
  int lang = opt_.lang;
  bool sest_en = false;
  xb::VarRegistry& v = qb_class::vars();
  if (app_ && v.exists("txjazyk")) {
    xb::Value jazyk = v.get("txjazyk");
    lang = qb_class::tx_language(jazyk);
    sest_en = qb_class::tx_sest_en(v.find("sest_en"));
  }
  if (lang < 0 || lang > 2) lang = 0;
  rep_.language(lang, sest_en);
  Summary sum = summarize(rep_, status_, went_through_, errors_, log, opt_.dry_run_of);
  rep_.summary(sum.lines);
  rep_.set_log(log);
  try {
    rep_.write(log);
  } catch (const std::exception& e) {
    // Without its report the run cannot count as done.
    if (status_ == kExitDone) status_ = kExitEarly;
    ui_.message_box(std::string("Protokol prevod.log nelze zapsat:\n") + e.what(), ui::kBoxOk | ui::kIconStop,
                    kCaption);
  }
  // A run that went to its end closes with the summary in the window.
  if (status_ == kExitDone || went_through_) {
    try {
      ui_.summary_box(sum.box.in(lang, sest_en), sum.type, kCaption, log);
    } catch (...) {
    }
  }
  run_.reset();
  app_.reset();
}

}  // namespace

// --- ReportingUi ------------------------------------------------------------

int ReportingUi::message_box(const std::string& text, int type, const std::string& caption,
                             const std::string& icon_file) {
  last_wait_.clear();
  int answer = inner_.message_box(text, type, caption, icon_file);
  std::string t = text;
  if (ui::BoxKind::buttons(type).size() > 1) t += std::string("\n-> ") + ui::BoxKind::button_caption(answer);
  report_.message(box_kind(type), t);
  int icon = ui::BoxKind::icon(type);
  if (icon == ui::kIconStop || icon == ui::kIconExclamation) report_.warning(text);
  return answer;
}

void ReportingUi::wait_window(const std::string& text, ui::Wait how) {
  inner_.wait_window(text, how);
  // The same wait window shown again in a row is one line.
  if (text == last_wait_) return;
  last_wait_ = text;
  report_.message("čekání", text);
}

std::string ReportingUi::input_box(const std::string& prompt, const std::string& caption,
                                   const std::string& proposal) {
  last_wait_.clear();
  bool title = window_title_ && trim(prompt) == kWindowTitlePrompt;
  std::string reply = inner_.input_box(prompt, caption, title ? *window_title_ : proposal);
  report_.message("vstup", answered(prompt, reply.empty() ? Say("(prázdné)") : Say(reply)));
  return reply;
}

std::string ReportingUi::pick_folder(const std::string& text, const std::string& caption,
                                     const std::string& start) {
  last_wait_.clear();
  std::string reply = inner_.pick_folder(text, caption, start);
  report_.message("výběr složky", answered(text, reply.empty() ? Say("(zrušeno)") : Say(reply)));
  return reply;
}

std::string ReportingUi::pick_file(const ui::FileRequest& req) {
  last_wait_.clear();
  std::string reply = inner_.pick_file(req);
  report_.message("výběr souboru", answered(req.text, reply.empty() ? Say("(zrušeno)") : Say(reply)));
  return reply;
}

// --- The run ----------------------------------------------------------------

std::pair<std::string, std::string> previous_year_folders(const std::string& s_rok) {
  std::string base = "c:\\qb_soft\\jx" + s_rok;
  if (xb::io::is_dir(xb::paths::native_path(base + "v9\\data\\")))
    return {base + "v9\\data_nast", base + "v9\\data"};
  return {base + "w\\data_nast", base + "w\\data"};
}

std::string looked_in_first(const std::string& text, const std::string& s_rok) {
  std::string base = "c:\\qb_soft\\jx" + s_rok;
  for (const char* sub : {"data", "data_nast"})
    if (xb::paths::same_text(xb::paths::addbs(text), base + "w\\" + sub + "\\"))
      return base + "v9\\" + sub + "\\";
  return {};
}

namespace {

// The working folder copied into scratch; snapshots of earlier runs kept in
// ZAL are left out unless a run that did not end points to one.
void copy_installation(const fs::path& from, const fs::path& to) {
  const bool pending = xb::paths::exists((from / kNoteName).string());
  fs::create_directories(to);
  for (const fs::directory_entry& e : fs::directory_iterator(from)) {
    const std::string name = e.path().filename().string();
    if (!pending && e.is_directory() && xb::paths::same_text(name, "ZAL")) {
      fs::create_directory(to / name);
      for (const fs::directory_entry& z : fs::directory_iterator(e.path()))
        if (!z.is_directory()) fs::copy(z.path(), to / name / z.path().filename(), fs::copy_options::copy_symlinks);
      continue;
    }
    fs::copy(e.path(), to / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
}

int dry_run(ui::Ui& ui, const StartOptions& opt, Report* report) {
  std::error_code ec;
  fs::path real = fs::absolute(opt.work_dir.empty() ? fs::current_path(ec) : fs::path(opt.work_dir), ec);
  if (!opt.work_dir.empty() && !fs::is_directory(real, ec)) {
    ui.message_box("Složka " + opt.work_dir + " neexistuje.", ui::kBoxOk | ui::kIconStop, kCaption);
    return kExitCancelled;
  }
  real = fs::canonical(real, ec);
  std::string tmpl = (fs::temp_directory_path(ec) / "yearmove-zkouska-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    ui.message_box("Pro zkušební převod nelze vytvořit dočasnou složku: " + std::string(std::strerror(errno)),
                   ui::kBoxOk | ui::kIconStop, kCaption);
    return kExitEarly;
  }
  fs::path copy = fs::path(tmpl) / real.filename();
  try {
    copy_installation(real, copy);
  } catch (const std::exception& e) {
    ui.message_box("Kopii nového roku pro zkušební převod nelze vytvořit: " + std::string(e.what()),
                   ui::kBoxOk | ui::kIconStop, kCaption);
    fs::remove_all(tmpl, ec);
    return kExitEarly;
  }
  StartOptions o = opt;
  o.dry_run = false;
  o.work_dir = copy.string();
  o.dry_run_of = real.string();
  int status = run_transfer(ui, o, report);
  // Of the copy only the run's logs stay.
  for (const fs::directory_entry& e : fs::directory_iterator(copy, ec)) {
    const std::string name = e.path().filename().string();
    if (name == "prevod.log" || name == "chyby.!!!") continue;
    std::error_code rm;
    fs::remove_all(e.path(), rm);
  }
  return status;
}

}  // namespace

int run_transfer(ui::Ui& ui, const StartOptions& opt, Report* report) {
  if (opt.dry_run) return dry_run(ui, opt, report);
  Report local;
  Report& rep = report ? *report : local;
  std::string json_path;
  if (!opt.json_report.empty()) {
    std::error_code ec;
    json_path = fs::absolute(opt.json_report, ec).string();
    if (ec) json_path = opt.json_report;
  }
  CwdGuard guard;
  if (!opt.work_dir.empty()) {
    std::error_code ec;
    fs::current_path(opt.work_dir, ec);
    if (ec) {
      ui.message_box("Složka " + opt.work_dir + " neexistuje: " + ec.message(), ui::kBoxOk | ui::kIconStop,
                     kCaption);
      return kExitCancelled;
    }
  }
  std::error_code ec;
  std::string work = fs::current_path(ec).string();
  rep.language(opt.lang);
  rep.header("yearmove: převod roku 2014 -> 2015");
  rep.header(Say("začátek: %1", {now_text()}));
  rep.header(Say("pracovní složka: %1", {work}));
  if (!opt.dry_run_of.empty()) rep.header(Say("zkouška na kopii %1; nový ani minulý rok se nemění", {opt.dry_run_of}));
  rep.header(Say("režim: %1", {opt.batch     ? Say("dávka (bez dialogu)")
                               : opt.console ? Say("dialog v konzoli")
                                             : Say("dialog v okně")}));

  ReportingUi rui(ui, rep, opt.window_title);
  MainLine line(rui, opt, rep, work);
  int status = line.run();
  if (opt.print_report) *opt.print_report << rep.text() << std::flush;
  if (!json_path.empty()) {
    try {
      rep.write_json(json_path, status);
    } catch (const std::exception& e) {
      if (status == kExitDone) status = kExitEarly;
      ui.message_box("Protokol " + json_path + " nelze zapsat:\n" + e.what(), ui::kBoxOk | ui::kIconStop, kCaption);
    }
  }
  return status;
}

void tune_allocator() {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace ym
