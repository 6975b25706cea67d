// Small services of the application object: k_ean13 (the EAN-13 check
// digit), prevod (a date as a week text), copy (one record cut, copied and
// pasted through the clipboard table PRAC\tmpKOPIE.DBF) and prostrw (the
// dialog FM_PROSTRW about the running environment).
//
// Threads: one thread at a time, as the application object.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/dbf.h"
#include "engine/value.h"
#include "qb_class/qb_proc.h"

namespace qb_class {

// The check digit of the first twelve characters (digits; anything else
// counts 0).
int ean13_check_digit(const std::string& twelve);

// What k_ean13 makes of a text.
struct Ean13 {
  std::string code;        // the 13-digit code, or "" for a text of value 0
  bool completed = false;  // the check digit was added to a shorter code
  bool wrong_check = false;  // thirteen digits whose last one is not the check digit
};
Ean13 ean13_of(const std::string& text);

// k_ean13 of qb: the code with its check digit. Whenever the result is not
// the text as given (a digit added, a wrong check digit replaced, a longer
// text cut) the notice "Opravil jsem kontrolní číslici" tells the operator.
std::string k_ean13(QbProc& qb, const std::string& text);

// The week of a date under a first-week rule (0 or 1: the week with
// 1 January; 2: the first week with four days of the year; 3: the first
// full week), weeks from Monday. *year is the week-numbering year: a late
// December date in week 1 of the next year belongs to that year.
int week_of(int32_t julian, int rule, int* year);

// prevod of qb over the settings table open under the alias DODV (DTD, DPT,
// DAB, DTAZ, DTAK): the week text, or the date itself when weeks are off or
// DODV is not open. rokX, tydenX and abX are set when they are defined.
xb::Value prevod(QbProc& qb, const xb::Value& date);

// copy of qb: mode 1 cut, 2 copy, 3 paste (with the two protected field
// names). A cut marks the record deleted only once the clipboard holds it;
// the record it cut before stays deleted only when that clipboard row has
// been pasted or a copy took its place, otherwise it is recalled first, so
// that no cut record is lost.
void copy(QbProc& qb, const Arg& mode, const Arg& chr1 = {}, const Arg& chr2 = {});

// What a paste would write into a record of a table laid out as `like`:
// the clipboard's values of the fields of the same names, but the two
// protected ones. Empty without a clipboard.
std::vector<std::pair<std::string, xb::Value>> clipboard_values(QbProc& qb, const xb::Table& like,
                                                                const std::string& chr1, const std::string& chr2);

// The environment dialog's values, as FM_PROSTRW shows them.
struct Prostredi {
  std::string adresar, disk, volno_kb, zdroj, cesta, stanice, verze_enginu, verze_programu;
};
Prostredi prostredi(QbProc& qb);
// prostrw of qb: FM_PROSTRW, translated, shown modally.
void prostrw(QbProc& qb);

// The version texts of the program and of its engine.
extern const char* const kProgramVersion;
extern const char* const kEngineVersion;

}  // namespace qb_class
