// Code-list selection: the selection list fm_vyber, opened by `vyber` of the
// application object, and the code-list editor qb_cis. Both show a grid
// over an open code list (a table whose first field is its code, in an
// index order on that code) with buttons to its right, and share the code
// box: a code typed there is found by a seek (a deleted row with that code
// comes back), or the dialog offers to insert it.
//
// A row is edited through the caller's form `cform` (run by run_form, by
// default the class of that name through qb.fm_zobraz) on the record buffer
// (scatter/gather and `nVolba`, as qb_oprav does): an existing row under its
// record lock, a new code on a blank buffer, appended only when the form is
// saved. Without a form the editor appends the new code at once and edits
// the other cells in place.
//
// Threads: one thread at a time, as the application object.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/value.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_proc.h"

namespace qb_class {

class qb_grid;

class CodeListDialog {
 public:
  static constexpr const char* kVlozHledej = "vlož/hledej";
  virtual ~CodeListDialog();
  CodeListDialog(const CodeListDialog&) = delete;
  CodeListDialog& operator=(const CodeListDialog&) = delete;

  qb_form& form() { return *form_; }
  qb_grid& grid() { return *grid_; }
  std::shared_ptr<qb_grid> grid_ptr() { return grid_; }
  // The caller's edit form of one row; empty hides "oprava".
  std::string cform;
  // Runs the edit form; by default qb.fm_zobraz(cform).
  std::function<void(const std::string&)> run_form;
  // The screen the dialog is laid out on.
  int screen_width = 1024, screen_height = 768;

  // Adds a column at the end of the grid (any argument may be omitted).
  void pridejsl(const Arg& field = {}, const Arg& caption = {}, const Arg& mask = {}, const Arg& width = {});
  // Lays the dialog out and shows it modally.
  void spusti();

  // The buttons' actions.
  void vloz_hledej();
  // Leaving the code box.
  void kod_valid();
  void oprava();

 protected:
  CodeListDialog(QbProc& qb, bool editor, const std::string& caption);
  xb::WorkArea* table() const;
  std::string t(const std::string& czech) const;
  void focus_grid();

  QbProc& qb_;
  const bool editor_;
  std::unique_ptr<qb_form> form_;
  std::shared_ptr<qb_grid> grid_;
  ui::Control* kod_ = nullptr;
  ui::Control* oprava_ = nullptr;
  ui::Control* konec_ = nullptr;
  std::vector<ui::Control*> buttons_;
  xb::Value kod_value_;
};

class fm_vyber : public CodeListDialog {
 public:
  static constexpr const char* kCaption = "Výběr ze seznamu";
  explicit fm_vyber(QbProc& qb);
  // Marks the current row as picked and hides the dialog.
  void vyber();
  bool picked() const { return picked_; }

 private:
  bool picked_ = false;
};

class qb_cis : public CodeListDialog {
 public:
  static constexpr const char* kCaption = "Oprava číselníku";
  explicit qb_cis(QbProc& qb);
  void vymaz();
  void opis();
  // The printout of the code list (`ctisk`); by default qb.tiskw of the
  // grid's table when the printing layer has set it.
  std::function<void()> ctisk;
};

// `vyber` of the application object: the code of the row picked in the
// table open under the alias, or false.
xb::Value vyber(QbProc& qb, const Arg& alias);

// The code list of an alias in an editor with the columns of vyber: the
// toolbox's "code list" view.
void cis_alias(QbProc& qb, const std::string& alias, const std::string& cform = {},
               std::function<void(const std::string&)> run_form = {});

}  // namespace qb_class
