// QB_PROC: construction, table access, data sessions, classes by name and
// the message methods.
#include "qb_class/qb_proc.h"

#include "qb_class/qb_hledej.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/paths.h"
#include "platform/ui.h"
#include "platform/workstation.h"

namespace qb_class {

// --- Text helpers ---------------------------------------------------------

std::string upper_text(const std::string& s) { return tx_upper(s); }

// Only the blank character is cut, so tabs and line ends stay, and a text of nothing but blanks
// comes back empty. For "  ab " the bounds are b=2 and e=3, which gives substr(2, 2) = "ab".
std::string trim_text(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// A raw value of 0 counts as the empty date. For a DateTime the remainder by kMsPerDay is the time
// of day; other types print 00:00:00. Example: 45296000 ms make 45296 s, so 45296/3600 = 12, 754 %
// 60 = 34 and 45296 % 60 = 56, printed as 12:34:56.
std::string datetime_text(const xb::Value& v) {
  if (v.i64 == 0) return {};
  int y, m, d;
  xb::ymd_from_julian(v.julian(), &y, &m, &d);
  int64_t ms = v.type == xb::Type::DateTime ? v.i64 % xb::kMsPerDay : 0;
  int64_t sec = ms / 1000;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", d, m, y, int(sec / 3600), int(sec / 60 % 60),
                int(sec % 60));
  return buf;
}

// --- Paths ----------------------------------------------------------------

std::string QbProc::table_path(const std::string& file) const {
  std::string f = trim_text(file);
  std::string name = f;
  size_t slash = name.find_last_of("\\/:");
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  // The dot is looked for only after the last separator, so a dot in a folder name does not count
  // as an extension: "data.old\zak" becomes "data.old\zak.dbf", while "zak.dbf" stays as it is.
  if (last.find('.') == std::string::npos) f += ".dbf";
  return resolve_in(work_dir_, f);
}

std::string QbProc::work_file(const std::string& name) const { return resolve_in(work_dir_, name); }

// --- Construction ---------------------------------------------------------

namespace {

xb::Value local_now() {
  std::time_t t = std::time(nullptr);
  std::tm lt{};
  localtime_r(&t, &lt);
  // std::tm counts years from 1900 and months from 0, hence the two corrections. The time is exact
  // to whole seconds only.
  int32_t jd = xb::julian_from_ymd(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
  int64_t ms = (int64_t(lt.tm_hour) * 3600 + lt.tm_min * 60 + lt.tm_sec) * 1000;
  return xb::Value::DateTime(jd, ms);
}

std::string this_station() {
  std::string id = platform::computer_name() + " # " + platform::user_name();
  // Capitals come before the cut, and the cut is to the width of the QB_LOCK field, so the
  // identification is never longer than what a lock record can hold.
  return platform::first_chars(upper_text(id), kLockStaniceLen);
}

}  // namespace

QbProc::QbProc(ui::Ui& ui, std::string work_dir, xb::VarRegistry& vars)
    : station(this_station()), now(local_now), ui_(ui), work_dir_(std::move(work_dir)), vars_(vars) {
  // The lambda keeps this; that stays valid because QbProc can be neither copied nor assigned.
  // Callers may replace the function later.
  hledej = [this](const std::string& typ, const std::string& pole, const std::string& popis, const std::string& pict,
                  const std::string& form, const std::string& seek, const std::string& alias) {
    qb_class::hledej(*this, {typ, pole, popis, pict, form, seek, alias});
  };
}

QbProc::~QbProc() = default;

xb::Value QbProc::clock() const { return now ? now() : local_now(); }

void QbProc::fail_box(const std::string& text, const std::string& caption) {
  ui_.message_box(text, ui::kBoxOk + ui::kIconStop, caption, fmikona);
}

// --- Tables ---------------------------------------------------------------

bool QbProc::use(const Arg& alias, const Arg& file, bool index, bool exclusive, bool noupdate, bool again) {
  (void)index;  // the structural index opens with the table in any case
  // A datses below 1 leaves the session that is current at the moment of the call.
  if (datses >= 1) set_datasession(datses);
  if (!alias.is_text()) {
    fail_box("Název alias není string.", "Upozornění");
    return false;
  }
  if (!file.is_text()) {
    fail_box("Název souboru" + alias.text() + "není string.", "Upozornění");
    return false;
  }
  xb::Session& s = current_session();
  std::string a = trim_text(alias.text());
  // Only the alias is compared, not the file: when the alias is already open, the call succeeds
  // without looking at the file, the flags or the selected area.
  if (!a.empty() && s.used(a)) return true;

  s.select_free();
  int code = 0;
  try {
    // An empty alias is raised as an engine error so that it is logged and reported by the same
    // path as a failed open.
    if (a.empty()) throw xb::Error(xb::kErrFunctionArg, "Invalid alias name.");
    xb::UseOptions o;
    o.exclusive = exclusive;
    // Exclusive use wins over noupdate: with both flags set the table is opened writable.
    o.read_only = noupdate && !exclusive;
    o.again = again;
    s.use(table_path(file.text()), a, o);
  } catch (const xb::Error& e) {
    code = e.code();
    chyba(e.code(), e.what(), "QB_PROC.USE", false);
  } catch (const std::exception& e) {
    code = xb::kErrIoError;
    chyba(xb::kErrIoError, e.what(), "QB_PROC.USE", false);
  }
  // Success is judged by whether the alias is really open, not by the code, which serves only to
  // choose the wording of the message.
  if (a.empty() || !s.used(a)) {
    s.select_free();
    fail_box(open_failed_text(file.text(), code), "Upozornění");
    return false;
  }
  s.select(a);
  return true;
}

bool QbProc::nastavds(const Arg& n) {
  if (!n.is_number()) {
    fail_box("Číslo datové seance musí být numerická hodnota", "Chyba v metodě: qb_proc.nastavds");
    return false;
  }
  // Fractions are rounded to the nearest whole number, so 1.6 selects session 2. The session is
  // not switched here; use does that at its next call.
  datses = int(std::lround(n.number()));
  return true;
}

// --- Classes --------------------------------------------------------------

std::unique_ptr<Object> QbProc::exist(const Arg& class_name) {
  if (!class_name.is_text()) return nullptr;
  try {
    return create_object(upper_text(trim_text(class_name.text())));
  } catch (...) {
    // Whatever the creation throws ends here, so a caller can probe for a class without a log
    // record or a message.
    return nullptr;
  }
}

bool QbProc::fm_zobraz(const Arg& class_name) {
  if (!class_name.is_text()) {
    oznam("Třída FM_ZOBRAZ - nepředán název vizuální třídy.");
    return false;
  }
  std::unique_ptr<Object> obj;
  try {
    obj = create_object(class_name.text());
  } catch (const xb::Error& e) {
    chyba(e.code(), e.what(), "QB_PROC.FM_ZOBRAZ", false);
    return false;
  }
  // The cast gives null both for an object that is not a form and for a missing object, so both
  // end in the same logged error.
  auto* form = dynamic_cast<FormObject*>(obj.get());
  if (!form) {
    chyba(1734, "Property SHOW is not found.", "QB_PROC.FM_ZOBRAZ", false);
    return false;
  }
  form->show(ui_);
  return true;
}

// --- Messages -------------------------------------------------------------

namespace {
std::string hash_breaks(std::string s) {
  std::replace(s.begin(), s.end(), '#', '\n');
  return s;
}
}  // namespace

int QbProc::mb(const Arg& text, const Arg& type, const Arg& title, const Arg& program) {
  std::string t = text.is_text() ? text.text() : "Hlášení neuvedeno";
  int ty = type.is_number() ? int(std::lround(type.number())) : 0;
  std::string caption = title.is_text() ? title.text() : "";
  // The record is written before the box opens, because message_box returns only after the
  // operator has answered.
  if (program.is_text()) chyba(0, t, program.text(), false);
  return ui_.message_box(t, ty, caption, fmikona);
}

void QbProc::oznam(const Arg& text, const Arg& help) {
  (void)help;  // help keys are accepted and not used
  std::string t = text.is_text() ? text.text() : "Sdělení nebylo specifikováno";
  // Translation comes first, so the dictionary is asked for the text with its "#" marks still in
  // it; only the result gets line breaks.
  ui_.message_box(hash_breaks(tx(t)), ui::kBoxOk + ui::kIconInformation, fmtext, fmikona);
}

bool QbProc::jistota(const Arg& text, const Arg& dflt, const Arg& help) {
  (void)help;
  std::string t = text.is_text() ? text.text() : "Sdělení nebylo specifikováno";
  bool yes_default = dflt.is_logical() && dflt.logical();
  int type = ui::kBoxYesNo + ui::kIconQuestion + (yes_default ? ui::kDefaultFirst : ui::kDefaultSecond);
  // Every answer other than Yes counts as a refusal.
  return ui_.message_box(hash_breaks(tx(t)), type, fmtext, fmikona) == ui::kYes;
}

// --- Texts ----------------------------------------------------------------

TxContext QbProc::tx_context() {
  TxContext ctx;
  xb::Value lang = vars_.find("txjazyk") ? *vars_.find("txjazyk") : xb::Value::Undef();
  ctx.txjazyk = tx_language(lang);
  ctx.sest_en = tx_sest_en(vars_.find("sest_en"));
  // The callback keeps this, so a context must not outlive the object that made it.
  ctx.collect = [this](const std::string& czech) { collect_text(czech); };
  return ctx;
}

void QbProc::store_language(const TxContext& ctx) {
  const xb::Value* v = vars_.find("txjazyk");
  // The variable is written only when it is missing, not a number or different from the language
  // in the context. The type test must precede as_double. Example: a txjazyk of 7, reset to 0 in
  // the context, is stored back as 0.
  if (!v || !v->is_number() || v->as_double() != ctx.txjazyk) vars_.set("txjazyk", xb::Value::Number(ctx.txjazyk, 0));
}

std::string QbProc::tx(const std::string& czech) {
  TxContext ctx = tx_context();
  std::string r = qb_class::tx(ctx, czech);
  store_language(ctx);
  return r;
}

void QbProc::preklad(TxObject* obj) {
  TxContext ctx = tx_context();
  qb_class::preklad(ctx, obj);
  store_language(ctx);
}

// The collector preklad.dbf: each unknown text once, in its field TEXT.
void QbProc::collect_text(const std::string& czech) {
  std::string path = work_file("preklad.dbf");
  // The presence of the file is the switch for collecting; it is not created here.
  if (!xb::io::exists(path)) return;
  try {
    xb::Session& s = current_session();
    std::string before = s.current().used() ? s.current().alias() : "";
    int before_area = s.current_number();
    std::string alias = "PREKLAD";
    // An alias already taken gets a number from 2 up: PREKLAD, PREKLAD2, PREKLAD3.
    for (int i = 2; s.used(alias); ++i) alias = "PREKLAD" + std::to_string(i);
    xb::UseOptions o;
    o.again = true;
    xb::WorkArea& w = s.use(path, alias, o);
    try {
      int f = w.table().field_index("TEXT");
      if (f >= 0) {
        // The text is cut to the field's width before comparing, since a stored text cannot be
        // longer. Uncut, a long text would never match its own record and would be appended again
        // at each lookup.
        std::string want = trim_text(platform::first_chars(czech, size_t(w.table().fields()[size_t(f)].len)));
        bool found = false;
        for (w.go_top(); !w.eof() && !found; w.skip(1)) found = trim_text(w.get(f).str) == want;
        if (!found) {
          // Starting from a blank record leaves the fields other than TEXT empty.
          std::string rec = w.table().blank_record();
          w.table().set(rec.data(), f, xb::Value::Char(czech));
          w.append_record(rec.data());
        }
      }
    } catch (...) {
      // The table is closed before the error travels on to the outer handler, which swallows it;
      // otherwise the extra alias would stay open.
      w.close();
      throw;
    }
    w.close();
    // The caller's area is found again by its alias, or by its number when no table was open in
    // it.
    if (!before.empty() && s.used(before))
      s.select(before);
    else
      s.select(before_area);
  } catch (...) {
    // The collector is optional; a failure to write it is not reported.
  }
}

// --- Forwarders -----------------------------------------------------------

bool QbProc::zap(const Arg& alias) {
  // Until a handler is set, the call is logged as error 1999 and reports failure, since calling an
  // empty std::function would throw.
  if (!zap_handler) {
    chyba(1999, "ZAP is not available.", "QB_PROC.ZAP", false);
    return false;
  }
  return zap_handler(alias);
}

}  // namespace qb_class
