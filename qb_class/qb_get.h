// Input composites of the framework (class library `qb_get`): so far the
// path field `qb_getdir` with its `mincesta`.
//
// qb_getdir is a path control (label, path box, "..." button that is not a
// tab stop) added to a form, with these rules:
//   - the button, or a double-click in the box, opens the folder picker
//     ("Zvolte adresář"); a chosen folder becomes the path (with qb_soubor:
//     the folder + qb_soubor when that file is there, else "Soubor se na
//     zadané cestě nenachází."); a cancel leaves the path; the box gets the
//     focus;
//   - leaving the box with a path stores an existing folder (or file) in its
//     shortest form (mincesta) and offers to create a missing folder.
// Paths are the package's folder texts (backslashes, drive letters); the
// picker's native answer is turned into a full folder text by the drive map
// (see folder_text).
//
// Threads: as ui::Form, one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/value.h"
#include "platform/form.h"

namespace qb_class {

class QbProc;

// The shortest form of a path: a value that is not text gives " "; else the
// trimmed path in upper case, and when it names an existing file or folder
// (relative texts against work_dir), its path relative to work_dir, a
// folder with a trailing backslash. A target on another drive of the drive
// map keeps its full form ("D:\DATA\"); the working folder itself is ".\".
// work_dir is a native folder.
std::string mincesta(const xb::Value& path, const std::string& work_dir);

// The full folder text of a native path: the drive of the drive map whose
// folder holds it (the deepest; C among equals), then the rest with
// backslashes: "/" -> "C:\" by default. A trailing separator is kept. A text
// that is not an absolute native path comes back unchanged.
std::string folder_text(const std::string& native);

class qb_getdir {
 public:
  static constexpr const char* kPrompt = "Zvolte adresář";
  static constexpr const char* kNoFile = "Soubor se na zadané cestě nenachází.";

  // Adds the path control to the form. REQUIRES: qb outlives the form.
  qb_getdir(ui::Form& form, QbProc& qb, const std::string& name, int left, int top, int width,
            int height, const std::string& caption = "Zadejte cestu:");

  ui::Control& control() const;

  // The name of a file that must lie in the chosen folder; "" (the default)
  // when the field takes a folder.
  void set_soubor(const std::string& file);
  const std::string& soubor() const;
  // The picker's start folder (a folder text, "" for the picker's default),
  // asked each time it opens.
  void set_start(std::function<std::string()> start);
  // Called after each use of the picker with its answer as a folder text
  // ("" when cancelled), after the path has been set.
  void set_on_pick(std::function<void(const std::string&)> f);

  // What the button and the double-click do.
  void pick();
  // The checks on leaving the box; the focus always leaves.
  void check();
  // mincesta against the working folder of qb.
  std::string mincesta(const xb::Value& path) const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace qb_class

// --- The other composites -------------------------------------------------
//
// Boxes with fixed masks: qb_ucet "99999", qb_aucet by pocetau, qb_vars
// "9999999999" (selects on entry), qb_rok "9999", qb_heslo (ten characters
// shown as "*", only the keys of heslo_accepts). Containers: qb_edit (note),
// qb_cena (price and "Kč"), the pairs qb_2vars, qb_2rok, qb_2datum,
// qb_2obdobi, the intervals sel_2dat, sel_2tbox, sel_2obd, the picker
// qb_vyberc and the period spinner qb_obdobi. A container's controls are
// named after it: name + "_od" / "_do" for a pair, "_int" for the interval
// box, "_cis", "_naz", "_tbl" for the picker.

namespace qb_class {

class qb_grid;

// The mask of qb_aucet: "9" repeated 3 + pocetau times for pocetau 1 to 5,
// "99999" otherwise.
std::string aucet_mask(const xb::Value& pocetau);
// Whether qb_heslo takes the key (digits, ASCII letters and the editing keys).
bool heslo_accepts(int key);

ui::Control& qb_ucet(ui::Form& form, const std::string& name, int left, int top, int width = 60, int height = 22);
ui::Control& qb_aucet(ui::Form& form, const std::string& name, const xb::Value& pocetau, int left, int top,
                      int width = 80, int height = 22);
ui::Control& qb_vars(ui::Form& form, const std::string& name, int left, int top, int width = 90, int height = 22);
ui::Control& qb_rok(ui::Form& form, const std::string& name, int left, int top, int width = 50, int height = 22);
ui::Control& qb_text(ui::Form& form, const std::string& name, int left, int top, int width, int height = 22);
ui::Control& qb_heslo(ui::Form& form, const std::string& name, int left, int top, int width = 90, int height = 22);
// A note: the label "Poznámka" and an edit box name + "_edit"; returns the box.
ui::Control& qb_edit(ui::Form& form, const std::string& name, int left, int top, int width, int height);
// A price box name + "_cena" (mask "9 999 999 999.99") and the label "Kč";
// returns the box.
ui::Control& qb_cena(ui::Form& form, const std::string& name, int left, int top);

// --- Period arithmetic of qb_obdobi (periods are year * 100 + month) -------

struct PeriodBounds {
  double obd_max = 12, obd_min = 1, obd_poc = 0;
};
double obdobi_up(double hodnota, const PeriodBounds& b);
double obdobi_down(double hodnota, const PeriodBounds& b);
// What leaving the box makes of a typed value.
double obdobi_leave(double hodnota, const PeriodBounds& b);
// The typing and spinning range on entering the box.
void obdobi_range(const PeriodBounds& b, double* lo, double* hi);

// The period spinner: mask "9999/99"; its arrows step across year ends.
// The handle may go; its bounds live with the form.
class qb_obdobi {
 public:
  qb_obdobi(ui::Form& form, const std::string& name, int left, int top, int width = 80, int height = 22);
  ui::Control& control() const { return *c_; }
  PeriodBounds& bounds() const { return *b_; }
  std::shared_ptr<PeriodBounds> bounds_ptr() const { return b_; }
  // Runs after each arrow step (the pairs and intervals keep their order here).
  void set_after_step(std::function<void()> f) const { *after_ = std::move(f); }

 private:
  ui::Control* c_;
  std::shared_ptr<PeriodBounds> b_;
  std::shared_ptr<std::function<void()>> after_;
};

// --- Pairs and intervals ---------------------------------------------------

enum class PairKind { k2Vars, k2Rok, k2Datum, k2Obdobi, kSel2Dat, kSel2Tbox, kSel2Obd };

// Two values separated by "-": name + "_od" and name + "_do"; the interval
// kinds add the check box name + "_int" ("Interval:", unticked) that
// enables both values. Ordered kinds keep od <= do as the operator leaves
// a box (or steps a spinner).
class qb_pair {
 public:
  qb_pair(ui::Form& form, PairKind kind, const std::string& name, int left, int top);
  ui::Control& od() const { return *od_; }
  ui::Control& to() const { return *do_; }
  ui::Control* interval() const { return int_; }
  // For the period kinds: the spinners' bounds.
  PeriodBounds* od_bounds() const { return od_b_.get(); }
  PeriodBounds* do_bounds() const { return do_b_.get(); }

 private:
  ui::Control* od_ = nullptr;
  ui::Control* do_ = nullptr;
  ui::Control* int_ = nullptr;
  std::shared_ptr<PeriodBounds> od_b_, do_b_;
};

// --- Code-and-name picker ----------------------------------------------------

// A code box name + "_cis" (mask "99999"), the name box name + "_naz" (never
// takes the focus) and the drop-down list name + "_tbl" over the code list,
// hidden while closed. REQUIRES: qb outlives the form.
class qb_vyberc {
 public:
  qb_vyberc(ui::Form& form, QbProc& qb, const std::string& name, int left, int top, int width, int height = 22);

  std::string& Alias() const;
  std::string& cfield() const;
  std::string& nfield() const;
  bool& cpovolnuly() const;
  int& expup() const;
  int& expdn() const;

  ui::Control& container() const;
  ui::Control& cis() const;
  ui::Control& naz() const;
  qb_grid& tbl() const;
  bool is_open() const;

  void rejstrik(bool open) const;
  void nazev() const;
  // Leaving the code box (escaped: after Esc).
  void cis_valid(bool escaped = false) const;
  // Enter or double-click on the list's current row.
  void pick(bool enter) const;

  struct State;

 private:
  static void prepare(State& s);
  static void cis_valid_state(State& s, bool escaped);
  static void pick_state(State& s, bool enter);
  static std::string next_control(State& s);
  std::shared_ptr<State> s_;
};

}  // namespace qb_class
