// QB_PROC: the framework's application object, one per run, reached as the
// global qb() (qb_class/app.h). It carries the state the framework shares
// (caption and icon of every dialog, the data session of its table methods,
// the dictionary's description of the current table, search settings, the
// folders of the lock registry) and the operations its callers reach through
// `qb`:
//   tables        use, nastavds, vratds
//   classes       exist, fm_zobraz
//   messages      mb, oznam, jistota
//   locks         rlock, rlock0, flock, z_flock, z_unlock, z_unlock_all
//   errors        chyba, chyba_detail, errtext
//   texts         tx, preklad
// Methods return a logical success value (or a small code) and tell the
// operator themselves, through the Ui, when something fails.
//
// Arguments are dynamically typed as in the family (Arg): a method checks
// the type of what it was given and takes its documented default otherwise.
//
// The error log chyby.!!! (working folder) is written in code page 1250
// with CR LF line ends: it is read by the package's other programs, which
// read and show text files in the package's own code page, and every table
// of the package is 1250 too. Each record starts with CR LF (a record starts
// on a new line), so the first line of a new log is empty.
//
// Threads: one thread at a time, as the whole run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/memvars.h"
#include "engine/paths.h"
#include "engine/session.h"
#include "engine/value.h"
#include "qb_class/app.h"
#include "qb_class/tx.h"

namespace ui {
class Ui;
class Form;
}

namespace qb_class {

// An argument as the family passes it: a value of any type, or none
// (Undefined) when omitted.
struct Arg {
  xb::Value v;

  Arg() = default;
  Arg(const xb::Value& x) : v(x) {}
  Arg(const char* s) : v(xb::Value::Char(s ? s : "")) {}
  Arg(const std::string& s) : v(xb::Value::Char(s)) {}
  Arg(bool b) : v(xb::Value::Logical(b)) {}
  Arg(double d) : v(xb::Value::Number(d)) {}
  template <class T, std::enable_if_t<(std::is_integral_v<T> || std::is_enum_v<T>) && !std::is_same_v<T, bool>, int> = 0>
  Arg(T n) : v(xb::Value::Number(double(n), 0)) {}

  bool given() const { return v.type != xb::Type::Undefined; }
  bool is_text() const { return v.type == xb::Type::Char && !v.null; }
  bool is_number() const { return v.is_number() && !v.null; }
  bool is_logical() const { return v.type == xb::Type::Logical && !v.null; }
  const std::string& text() const { return v.str; }
  double number() const { return v.as_double(); }
  bool logical() const { return v.logical(); }
};

// Field widths of QB_LOCK.
constexpr int kLockProgramLen = 20;
constexpr int kLockSouborLen = 20;
constexpr int kLockStaniceLen = 20;
// A registration older than this is taken over by anyone.
constexpr int kLockStaleSeconds = 300;

// Creates an empty QB_LOCK table (its six fields) at path.
void create_qb_lock_table(const std::string& path);
// Creates an empty chyby.dbf with the fields `chyba` fills.
void create_chyby_table(const std::string& path);

class QbProc {
 public:
  // REQUIRES: ui outlives the object. work_dir is a native folder.
  QbProc(ui::Ui& ui, std::string work_dir, xb::VarRegistry& vars = xb::app_vars());
  ~QbProc();
  QbProc(const QbProc&) = delete;
  QbProc& operator=(const QbProc&) = delete;

  ui::Ui& ui() const { return ui_; }
  const std::string& work_dir() const { return work_dir_; }
  xb::VarRegistry& vars() const { return vars_; }

  // --- Properties -------------------------------------------------------
  int datses = 1;
  std::string fmikona = "JX2015w.ico";
  std::string fmtext = "QB-FIDAR 2015";
  std::string prg_nazev = "FIDAR";
  // Folders whose QB_LOCK has been used by z_flock, in the order of first
  // use, as native folders with a trailing '/' (the table's own folder);
  // nullopt ("false") until the first registration.
  std::optional<std::vector<std::string>> loSeznam_QB_Lock;
  bool xx_CHYBA_DETAIL = false;
  bool xx_VYVOJ_PR = false;
  // The data dictionary's description of the current table.
  std::string f_alias, f_path;
  std::string f_index[11];
  std::string f_field, f_ftyp, f_fpict, f_fform;
  int f_pocpol = 0, f_flen = 0, f_fdec = 0;
  std::string f_ftext;
  int opravtyp = 0;
  // Search.
  std::string hlpole = "XX_XX";
  xb::Value hlhodnota;
  bool hledani_nasel = false;
  bool hledani_bez_diakritiky = false;
  bool hledej_dle_pocatku = false;
  bool hlaseni_hledani = false;
  bool hledani = false;
  bool Vypni_hlaseni_hledani = false;
  bool Messagebox_Hledani = false;

  // --- Tables -----------------------------------------------------------

  // Opens the table file (folder text, without extension) under the alias in
  // a free work area of the object's data session. True when the alias is
  // open afterwards; an alias already open counts as success and is left
  // alone. Errors of the open go to the error log; a failure is told to the
  // operator and leaves a free work area current. The index flag is
  // accepted: the structural index opens with the table either way.
  bool use(const Arg& alias, const Arg& file, bool index = false, bool exclusive = false,
           bool noupdate = false, bool again = false);
  // Makes n the object's data session; false with a message for a value that
  // is not a number.
  bool nastavds(const Arg& n);
  int vratds() const { return datses; }

  // The native path of a table given as a folder text without extension,
  // relative texts resolved against the working folder and every name
  // without regard to letter case.
  std::string table_path(const std::string& file) const;
  // The native path of a file in the working folder, found without regard
  // to letter case (the name as given when there is none).
  std::string work_file(const std::string& name) const;

  // --- Classes and forms --------------------------------------------------

  // An object of the named class, or nullptr ("empty text") when it cannot
  // be created; errors are suppressed.
  std::unique_ptr<Object> exist(const Arg& class_name);
  // Creates the named form, shows it and releases it when it returns. False
  // when it could not be created (logged) or the argument is not text.
  bool fm_zobraz(const Arg& class_name);

  // --- Messages -----------------------------------------------------------

  // A message box; returns the number of the button pressed. With a program
  // name the text is first logged as error 0.
  int mb(const Arg& text = {}, const Arg& type = {}, const Arg& title = {}, const Arg& program = {});
  // A notice with OK: translated, "#" a line break, caption fmtext.
  void oznam(const Arg& text = {}, const Arg& help = {});
  // A yes/no question; true for yes. Default button No unless dflt is true.
  bool jistota(const Arg& text = {}, const Arg& dflt = {}, const Arg& help = {});

  // --- Locks --------------------------------------------------------------

  // Engine locks of the current record, the header and the whole table of
  // the alias (empty: the current one); one attempt, a message on failure.
  bool rlock(const Arg& alias = {});
  bool rlock0(const Arg& alias = {});
  bool flock(const Arg& alias = {});
  // The lock registry QB_LOCK of the table's folder (the engine's file lock
  // where the folder has none).
  bool z_flock(const Arg& alias = {}, bool quiet = false);
  bool z_unlock(const Arg& alias = {}, bool quiet = false);
  void z_unlock_all(bool all_sessions = false);

  // Workstation identification as QB_LOCK records it: computer name and
  // user name, in capitals, cut to 20 characters. Replaceable for tests.
  std::string station;
  // Local date and time now as a DateTime value; replaceable for tests.
  std::function<xb::Value()> now;
  // Called by z_flock between the look-up of a registration and its write;
  // tests widen the window here.
  std::function<void()> after_lock_lookup;

  // --- Errors -------------------------------------------------------------

  // Logs the error to chyby.!!! (and chyby.dbf where there is one); with
  // the show flag the error report is shown. Error 1539 is ignored.
  void chyba(const Arg& number = {}, const Arg& text = {}, const Arg& program = {},
             const Arg& show = {});
  // The call stack and, where the host has a frame object, the session
  // detail, as chyba writes them after an error record.
  std::string chyba_detail() const;
  // Told (once per object) when the error log or the error table cannot be
  // written, with the file's path; standard error hears of it once per run.
  std::function<void(const std::string& path)> on_log_failure;
  bool log_failure_told = false;
  // What ending the program from the error report does; by default every
  // table of every session is closed, the variables released and the
  // process ends with exit code 1. Tests replace it.
  std::function<void()> ukonci_program;
  // The Czech text of a common engine error number, else the given text.
  std::string errtext(const Arg& number, const Arg& text = {}) const;

  // --- Texts --------------------------------------------------------------

  // A Czech text in the language of `txjazyk` / `sest_en` (a `txjazyk`
  // other than 0, 1 or 2 is reset to 0). Texts the table does not know are
  // added once to preklad.dbf when the working folder has one.
  std::string tx(const std::string& czech);
  // Translates the object's captions and everything inside it.
  void preklad(TxObject* obj);
  // The same over a form description: its caption and the captions of its
  // labels, check boxes, buttons and path labels (a control WHELP is
  // disabled instead).
  void preklad(ui::Form& form);
  // What a form carrying `qb_preklad` does when it is created: tooltips off
  // unless the language is Czech, then preklad.
  void qb_preklad(ui::Form& form);
  // The language settings of the lookups, read from the variables now.
  TxContext tx_context();

  // --- Services of later layers -----------------------------------------

  // The search of a field (hledej: type, field, caption, picture, format,
  // seek expression, alias); set to the search of qb_hledej.h.
  std::function<void(const std::string& typ, const std::string& pole, const std::string& popis,
                     const std::string& pict, const std::string& form, const std::string& seek,
                     const std::string& alias)>
      hledej;
  // The print dialog of a report (tiskw); empty until the printing layer
  // sets it.
  std::function<void(const std::string& report)> tiskw;
  // The application's help; empty when it has none.
  std::function<void()> help;

  // --- Lookups and small services (qb_vyber.h, qbproc_util.h) -----------

  // The code picked in the table open under the alias, or false.
  xb::Value vyber(const Arg& alias);
  std::string k_ean13(const Arg& code);
  xb::Value prevod(const Arg& date);
  void copy(const Arg& mode, const Arg& chr1 = {}, const Arg& chr2 = {});
  void prostrw();

  // --- Forwarders to other layers ----------------------------------------

  // ZAP of the alias; forwarded to the handler the structure layer sets.
  bool zap(const Arg& alias = {});
  std::function<bool(const Arg& alias)> zap_handler;

 private:
  xb::Session& lock_session();
  std::string alias_or_current(const Arg& alias) const;
  void fail_box(const std::string& text, const std::string& caption);
  // The message of a failed open of file (a folder text or a native path)
  // for engine error number code: the cause, and "try again" only when
  // somebody else holds the file.
  std::string open_failed_text(const std::string& file, int code) const;
  xb::Value clock() const;

  struct LockTable;  // QB_LOCK opened for one call (qb_proc_lock.cc)
  bool open_lock_table(const std::string& folder_native, LockTable& lt);
  void close_lock_table(LockTable& lt);
  void release_row(xb::WorkArea& w);
  bool is_mine(xb::WorkArea& w, bool any_session) const;
  std::string holder_name(double user);
  void collect_text(const std::string& czech);
  void store_language(const TxContext& ctx);

  ui::Ui& ui_;
  std::string work_dir_;
  xb::VarRegistry& vars_;
};

// Czech upper case of a UTF-8 text (ASCII and the Latin letters of the
// package's code pages).
std::string upper_text(const std::string& s);
// Trims blanks at both ends.
std::string trim_text(const std::string& s);
// The native path of a folder text (or file name) below a native base folder.
using xb::paths::resolve_in;
// dd.mm.yyyy hh:mm:ss of a DateTime value ("" when empty).
std::string datetime_text(const xb::Value& v);

}  // namespace qb_class
