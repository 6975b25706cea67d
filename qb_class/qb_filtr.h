// The filter builder `filtr`: a modal dialog in which the operator composes
// a filter for a list screen from condition rows (a column, a condition,
// one or two values; rows joined by "a zároveň" or "nebo"), keeps it as a
// favourite of the screen in filtr.dbf (working folder) and runs it. The
// result is an expression of the engine's filter language, which the
// caller applies to its table (filtr_apply).
//
// The expression is always built from parsed values, never from typed
// text: a number is written as a number, a date through ctod() of the date
// it parsed to, a text as a literal (quoted with a delimiter it does not
// hold, pieces joined by "+" when it holds all three), field expressions
// only from the caller's column list and conditions and joins only from
// their fixed lists. A text that the layout of the stored rows cannot hold
// (line breaks, tabs) is refused with a notice. So a value never changes the
// structure of the expression; rows read back from filtr.dbf are parsed
// the same way before they are used.
//
// The caller's fixed part of the filter is joined in front as
// "def and (rows)", so that an "or" among the rows cannot escape it.
//
// Threads: one thread at a time, as the application object.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/value.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_proc.h"

namespace xb {
class WorkArea;
}

namespace qb_class {

class qb_grid;

// One column the operator can filter on (a row of POLE).
struct FiltrColumn {
  std::string caption, field, mask;
};

// One condition row, every value as text (the layout of `polozka`).
struct FiltrRow {
  std::string join, field, caption, cond, v1, v2;
};

// The caller's combo box of favourites: item names and identifiers (record
// numbers of filtr; 1000 a filter run unsaved), and the selected one. When
// `control` is set its items and value follow.
struct FiltrCombo {
  std::vector<std::string> names;
  std::vector<int> ids;
  int selected = -1;  // identifier, -1 none
  ui::Control* control = nullptr;
  void add(const std::string& name, int id);
  void rename(int id, const std::string& name);
  void remove(int id);
  void select(int id);
  void sync();
};

constexpr const char* kFiltrJoinAnd = "a zároveň";
constexpr const char* kFiltrJoinOr = "nebo";
constexpr const char* kBezFiltru = "bez filtru";
constexpr int kFiltrUnsaved = 1000;

// The conditions offered for a type letter (N, D, C, L); empty for others.
const std::vector<std::string>& filtr_conditions(char type);

// A text as a literal of the expression language.
std::string filtr_literal(const std::string& text);
// A number as the rows keep it ("12,5") and as the expression writes it
// ("12.5"); the parse of a row's text (false when it is no number).
std::string filtr_number_text(double v);
bool filtr_parse_number(const std::string& text, double* v);
// A date as day.month.year ("" when empty), and its parse.
std::string filtr_date_text(int32_t julian);
bool filtr_parse_date(const std::string& text, int32_t* julian);

// The piece a row appends, for a column of the type; J is the join word.
// nullopt for a condition the type does not know, or a value that does
// not parse or cannot be held (*why says which).
std::optional<std::string> filtr_piece(const FiltrRow& r, char type, const std::string& J, std::string* why);

// The text of `polozka`: the first line with the save's date and time, then
// one line of 125 characters per row; and its parse.
std::string filtr_polozka(const std::vector<FiltrRow>& rows, const xb::Value& when);
std::vector<FiltrRow> filtr_rows(const std::string& polozka);
// The name made from the rows, cut to 100 characters.
std::string filtr_generated_name(const std::vector<FiltrRow>& rows);
// Creates filtr.dbf with its no-filter row.
void create_filtr_table(const std::string& path);

class filtr {
 public:
  static constexpr const char* kNewName = "NOVÝ FILTR";

  // The six arguments of the caller. combo may be null.
  filtr(QbProc& qb, const Arg& def_filtr, std::string ozn_filtru, std::string ali_filtru, std::string naz_filtru,
        FiltrCombo* combo, std::vector<FiltrColumn> pole);
  ~filtr();

  // Opens filtr (asking to create it) and runs the dialog. nullopt when it
  // did not open; else the expression to apply.
  std::optional<std::string> run();
  // The name of the filter that was run (`nazev_f`).
  const std::string& nazev_f() const { return nazev_f_; }

  // The expression of the rows being edited; nullopt (told) when a row
  // cannot be built.
  std::optional<std::string> build();
  const std::vector<FiltrRow>& rows() const;
  ui::Form& form();

 private:
  struct State;
  std::unique_ptr<State> s_;
  std::string nazev_f_;
};

// Sets the expression as the filter of the alias; ".t." clears it. False
// (told) when it does not parse.
bool filtr_apply(QbProc& qb, const std::string& alias, const std::string& expr);

}  // namespace qb_class
