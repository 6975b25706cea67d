// The ready-made buttons of the framework (class library `qb_but`): save and
// cancel of an edit form, print-or-back and yes-or-no pairs, exit and help,
// delete, insert-or-find and edit of the current record of a list, the
// print-the-list button, the alphabet bar and two navigation bars.
//
// Choice variables: an edit form tells its opener what the user chose in the
// application-wide variable `nVolba` (1 save, 2 cancel), a small choice
// dialog in `volba` (1 print or yes, 2 back or no).
//
// Record buffer: an edit form of one record works on application-wide
// variables named after the fields of the table (memo fields included):
// scatter() fills them from the current record (or with blank values),
// gather() writes them into it. Its boxes bind them with var_binding.
//
// Each add function places the control(s) on the form and returns a handle;
// the handle may go, the button's state lives with the form. Handlers that
// act on a table take its locks through the application object (rlock,
// flock) and release them when they are done, also when the user says no.
//
// Threads: as ui::Form, one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/session.h"
#include "platform/form.h"

namespace qb_class {

class QbProc;

// --- Record buffer --------------------------------------------------------

// Every field of the area's current record into the variable of its name;
// blank values (of each field's type) when blank is set.
void scatter(xb::WorkArea& w, bool blank = false);
// The variables of the fields into the current record, in one write.
void gather(xb::WorkArea& w);

// --- Simple buttons -------------------------------------------------------

ui::Control& qb_uloz(ui::Form& form, const std::string& name, int left, int top, int width = 80, int height = 26);
ui::Control& qb_zrus(ui::Form& form, const std::string& name, int left, int top, int width = 80, int height = 26);
ui::Control& qb_konec(ui::Form& form, const std::string& name, int left, int top, int width = 80, int height = 26);
// Help: a picture button that is not a tab stop; it opens the help the
// application object offers (`help`), nothing without one.
ui::Control& qb_help(ui::Form& form, QbProc& qb, const std::string& name, int left, int top, int width = 26,
                     int height = 26);
// The print-or-back pair: buttons name+"_tisk" and name+"_konec".
void tisk_k(ui::Form& form, const std::string& name, int left, int top);
// The yes-or-no pair: buttons name+"_ano" and name+"_ne".
void ano_ne(ui::Form& form, const std::string& name, int left, int top);

// --- Buttons over the current record ---------------------------------------

struct ButState;

// Prints the list: the report qb_sestava through qb.tiskw from the first
// record, then back to the record that was current.
class qb_opis {
 public:
  qb_opis(ui::Form& form, QbProc& qb, const std::string& name, int left, int top, int width = 80, int height = 26);
  ui::Control& control() const;
  std::string& qb_object() const;
  std::string& qb_sestava() const;
  void click() const;

 private:
  static void click_state(ButState& s);
  std::shared_ptr<ButState> s_;
};

class qb_vymaz {
 public:
  static constexpr const char* kDefaultText = "Opravdu chcete smazat aktuální záznam ?";
  qb_vymaz(ui::Form& form, QbProc& qb, const std::string& name, int left, int top, int width = 80, int height = 26);
  ui::Control& control() const;
  std::string& qb_alias() const;
  std::string& qb_object() const;
  std::string& qb_text() const;
  void click() const;

 private:
  static void click_state(ButState& s);
  std::shared_ptr<ButState> s_;
};

// How an edit form named by qb_form is run: by default the class of that
// name through qb.fm_zobraz; a placing form may run its own.
using RunForm = std::function<void(const std::string& form_name)>;

class qb_oprav {
 public:
  qb_oprav(ui::Form& form, QbProc& qb, const std::string& name, int left, int top, int width = 80, int height = 26);
  ui::Control& control() const;
  std::string& qb_object() const;
  std::string& qb_alias() const;
  std::string& qb_form() const;
  void set_run_form(RunForm f) const;
  void click() const;

 private:
  static void click_state(ButState& s);
  std::shared_ptr<ButState> s_;
};

// "Vlož / Hledej" and its key box (name+"_klic", bound to the variable
// `ncislo`, disabled until the button is pressed).
class qb_vloz {
 public:
  static constexpr const char* kFoundDeleted = "Tento klíč již byl vložen.";
  qb_vloz(ui::Form& form, QbProc& qb, const std::string& name, int left, int top);
  ui::Control& control() const;
  ui::Control& key_box() const;
  std::string& qb_klic() const;
  std::string& qb_alias() const;
  std::string& qb_object() const;
  xb::Value& qb_maska() const;
  std::string& qb_text() const;
  xb::Value& qb_hodnota() const;
  std::string& qb_form() const;
  void set_run_form(RunForm f) const;
  void click() const;
  // Leaving the key box.
  void key_valid() const;

 private:
  static void click_state(ButState& s);
  static void valid_state(ButState& s);
  std::shared_ptr<ButState> s_;
};

// --- Bars -------------------------------------------------------------------

// The letters of the alphabet bar in their order.
const std::vector<std::string>& abcd_letters();
// The alphabet bar: a borderless container of letter buttons name+"_"+letter;
// a click calls stisk with the letter.
ui::Control& qb_abcd(ui::Form& form, const std::string& name, int left, int top,
                     std::function<void(const std::string&)> stisk);

// Moves of the navigation bars in the table nalias (empty: the current one).
enum class Move { kFirst, kPrevious, kNext, kLast };
// Does nothing when no table is open under that alias; false then.
bool navig_move(const std::string& nalias, Move m);

// The vertical group of eight picture buttons name+"_1" .. name+"_8".
// Buttons 5, 7 and 8 run the placing form's handlers; 6 deletes the
// current record (record lock, "Vymazat aktuální položku ?", default no).
class qb_navigv {
 public:
  qb_navigv(ui::Form& form, QbProc& qb, const std::string& name, int left, int top);
  std::string& nalias() const;
  ui::Control& button(int n) const;  // 1 .. 8
  void fmrefresh() const;
  void delete_current() const;

 private:
  static void delete_state(ButState& s);
  std::shared_ptr<ButState> s_;
};

// The horizontal bar of five picture buttons name+"_1" .. name+"_5"; the
// fifth is the cancel button, its action the placing form's.
class qb_navigh {
 public:
  qb_navigh(ui::Form& form, const std::string& name, int left, int top);
  std::string& nalias() const;
  ui::Control& button(int n) const;

 private:
  std::shared_ptr<ButState> s_;
};

}  // namespace qb_class
