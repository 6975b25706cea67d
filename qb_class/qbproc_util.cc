/*
 * Computes article check digits and week numbers, moves single records through a clipboard table
 * and fills the environment dialog; the QbProc methods at the end forward to the free functions.
 * The record clipboard keeps its state on disk: the table named by kKopie holds the copied record,
 * and a note file beside it names the source of a cut not pasted yet. Cut and copy first recall
 * the record in that note, then rewrite the table; a paste that has written its values removes the
 * note.
 */
#include "qb_class/qbproc_util.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/session.h"
#include "platform/form.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "qb_class/qb_but.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_get.h"
#include "qb_class/qb_uziv.h"

namespace qb_class {

const char* const kProgramVersion = "yearmove 2015.1";
const char* const kEngineVersion = "xb 1.0 (DBF, FPT, CDX)";

// --- EAN-13 ---

int ean13_check_digit(const std::string& twelve) {
  // For "123456789012" the even positions add up to 22 and the odd ones to 26, so the sum is 3 *
  // 22 + 26 = 92 and the check digit is 8.
  int sum = 0;
  for (size_t i = 0; i < 12 && i < twelve.size(); ++i) {
    int d = std::isdigit(static_cast<unsigned char>(twelve[i])) ? twelve[i] - '0' : 0;
    sum += (i % 2 == 1) ? 3 * d : d;  // positions 2, 4 ... 12 count three times
  }
  // The outer remainder turns 10 into 0 when the sum is a multiple of ten.
  return (10 - sum % 10) % 10;
}

Ean13 ean13_of(const std::string& text) {
  Ean13 r;
  // The text's numeric value: leading blanks, then digits.
  size_t b = text.find_first_not_of(' ');
  double value = 0;
  if (b != std::string::npos && b < text.size() && (std::isdigit(static_cast<unsigned char>(text[b])) ||
                                                     text[b] == '+' || text[b] == '-' || text[b] == '.'))
    value = std::atof(text.c_str() + b);
  // Blank text, text that does not start like a number and a plain zero all end here with an empty
  // code, which k_ean13 returns without a notice.
  if (value == 0) return r;
  std::string t = trim_text(text);
  std::string twelve = t.substr(0, std::min<size_t>(12, t.size()));
  // A short text is filled with zeros on the right: "123" becomes "123000000000", its sum is 1 + 6
  // + 3 = 10, and the code is "1230000000000".
  twelve.resize(12, '0');
  r.code = twelve + char('0' + ean13_check_digit(twelve));
  r.completed = t.size() < 13;
  // Set for exactly thirteen characters; a longer text is cut to twelve and gets a new digit with
  // neither flag set.
  r.wrong_check = t.size() == 13 && r.code != t;
  return r;
}

std::string k_ean13(QbProc& qb, const std::string& text) {
  Ean13 e = ean13_of(text);
  if (!e.code.empty() && e.code != trim_text(text))
    qb.ui().wait_window("Opravil jsem kontrolní číslici", ui::Wait::NoWait());
  return e.code;
}

// --- Weeks ---

namespace {

// Monday 0 .. Sunday 6 of a julian day number.
int weekday0(int32_t jd) { return int(((jd % 7) + 7) % 7); }

// The Monday that starts week 1 of the year under the rule.
int32_t week1_start(int y, int rule) {
  int32_t jan1 = xb::julian_from_ymd(y, 1, 1);
  switch (rule) {
    case 2: {
      int32_t jan4 = jan1 + 3;  // the week that holds 4 January
      return jan4 - weekday0(jan4);
    }
    // The remainder by 7 keeps 1 January itself when it is a Monday; without it the start would
    // move a week on.
    case 3: return jan1 + (7 - weekday0(jan1)) % 7;  // the first Monday
    default: return jan1 - weekday0(jan1);          // the week that holds 1 January
  }
}

}  // namespace

int week_of(int32_t jd, int rule, int* year) {
  int y, m, d;
  xb::ymd_from_julian(jd, &y, &m, &d);
  // The calendar year is corrected before counting. Under rule 2, 30 December 2014 lies after the
  // start of 2015 and becomes week 1 of 2015. Under rule 3, 1 January 2015 lies before 5 January
  // and becomes week 52 of 2014.
  if (jd >= week1_start(y + 1, rule)) ++y;
  else if (jd < week1_start(y, rule)) --y;
  if (year) *year = y;
  return int((jd - week1_start(y, rule)) / 7) + 1;
}

xb::Value prevod(QbProc& qb, const xb::Value& date) {
  xb::WorkArea* w = current_session().find("DODV");
  if (!w || !w->used() || w->eof()) return date;
  // A field that the table lacks or that is not a number reads as 0, and for flag below as false,
  // so a settings table with fewer fields still works.
  auto num = [&](const char* f) {
    xb::Value v = w->table().field_index(f) >= 0 ? w->get(f) : xb::Value();
    return v.is_number() ? int(v.as_double()) : 0;
  };
  auto flag = [&](const char* f) {
    xb::Value v = w->table().field_index(f) >= 0 ? w->get(f) : xb::Value();
    return v.type == xb::Type::Logical && v.logical();
  };
  if (!flag("DTD")) return date;
  int year = 0, week = 0;
  std::string text, mark;
  // An empty or non-date value skips this block: the result is then an empty text, and the
  // variables below are set to 0, 0 and "".
  if ((date.type == xb::Type::Date || date.type == xb::Type::DateTime) && !date.empty_date()) {
    int32_t jd = date.julian();
    week = week_of(jd, num("DPT"), &year);
    char buf[16];
    // Fixed widths keep the texts aligned: week 1 of 2015 gives "2015", three blanks and "1",
    // since the week is padded to two places.
    std::snprintf(buf, sizeof buf, "%4d  %2d", year, week);
    text = buf;
    if (flag("DAB")) {
      int wd = weekday0(jd) + 1;
      // Days count from Monday 1 to Sunday 7 and both limits belong to the range. With DTAZ 1 and
      // DTAK 3 a Wednesday is marked "A" and a Thursday "B".
      mark = wd >= num("DTAZ") && wd <= num("DTAK") ? "A" : "B";
    }
  }
  xb::VarRegistry& v = qb.vars();
  if (v.exists("rokX")) v.set("rokX", xb::Value::Number(year, 0));
  if (v.exists("tydenX")) v.set("tydenX", xb::Value::Number(week, 0));
  if (v.exists("abX")) v.set("abX", xb::Value::Char(mark));
  return xb::Value::Char(text + mark);
}

// --- The record clipboard ---

namespace {

constexpr const char* kKopie = "PRAC\\tmpKOPIE";

// The record a cut marked deleted and no paste has placed yet: its table
// and record number, kept beside the clipboard.
std::string cut_note(QbProc& qb) { return qb.table_path(kKopie) + ".cut"; }

// Undoes the deletion of the last cut when its note still exists. The note holds the table path on
// its first line and the record number on the second, as copy writes them.
void recall_unpasted_cut(QbProc& qb) {
  std::string note = cut_note(qb);
  std::ifstream in(note);
  if (!in) return;
  std::string path;
  uint32_t recno = 0;
  std::getline(in, path);
  in >> recno;
  in.close();
  std::error_code ec;
  try {
    xb::Session& s = current_session();
    xb::WorkArea* w = s.find_file(path);
    if (w) {
      // The record pointer of an open work area belongs to whoever uses it, so its position is
      // remembered and restored; 0 stands for end of file, where there is no record to return to.
      const uint32_t here = w->eof() ? 0 : w->recno();
      w->go(recno);
      if (w->deleted() && w->table().lock_record(recno)) {
        w->recall();
        w->table().unlock_record(recno);
      }
      if (here) w->go(here);
    } else if (std::filesystem::exists(path, ec)) {
      // A table that is not open in the session is opened directly, without a work area, and the
      // record is handled as raw bytes.
      auto t = xb::Table::open(path);
      std::string rec(size_t(t->record_length()), ' ');
      if (recno >= 1 && recno <= t->record_count() && t->lock_record(recno)) {
        t->read_record(recno, rec.data());
        if (xb::Table::is_deleted(rec.data())) {
          std::string old = rec;
          // The first byte of a DBF record is its deletion mark; a blank means not deleted. The
          // unchanged image in old goes along with the write.
          rec[0] = ' ';
          t->write_record(recno, rec.data(), old.data());
        }
        t->unlock_record(recno);
      }
      t->close();
    }
  } catch (const xb::Error& e) {
    qb.chyba(e.code(), e.what(), "QB.COPY");
  }
  std::filesystem::remove(note, ec);
}

void write_clipboard(QbProc& qb, xb::WorkArea& w) {
  xb::Session& s = current_session();
  // The clipboard table is created anew and opened exclusively below, so a work area still holding
  // it has to be closed first.
  if (xb::WorkArea* k = s.find("tmpKOPIE"); k && k->used()) s.close("tmpKOPIE");
  const std::string path = qb.table_path(kKopie) + ".dbf";
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const xb::Table& t = w.table();
  // Taking over the structure of the source gives both tables the same field order, so index i
  // means the same field on both sides in the loop below.
  xb::create_table(path, t.structure(), t.codepage());
  xb::OpenOptions ex;
  ex.exclusive = true;
  auto k = xb::Table::open(path, ex);
  std::string rec = k->blank_record();
  for (int i = 0; i < t.field_count(); ++i) {
    const xb::Field& f = t.fields()[size_t(i)];
    // A memo field holds just a reference into its own table's memo file, so the content is stored
    // anew; other fields are copied byte for byte, each side with its own offset.
    if (f.is_memo()) k->set_memo_raw(rec.data(), i, t.memo_raw(w.record(), i));
    else std::memcpy(rec.data() + k->fields()[size_t(i)].offset, w.record() + f.offset, size_t(f.len));
  }
  k->append_record(rec.data());
  k->flush();
  k->close();
}

}  // namespace

void copy(QbProc& qb, const Arg& mode, const Arg& chr1, const Arg& chr2) {
  // A mode that is not a number becomes 0 and ends in the notice at the bottom.
  int m = mode.is_number() ? int(mode.number()) : 0;
  xb::Session& s = current_session();
  if (m == 1 || m == 2) {
    xb::WorkArea& w = s.current();
    if (!w.used() || w.eof()) return;
    // A cut changes the record and needs its lock before anything else happens; a copy just reads
    // it.
    if (m == 1 && !qb.rlock(w.alias())) return;
    try {
      // This must come before write_clipboard, which overwrites the clipboard row of a cut still
      // waiting to be pasted. It runs for a copy as well as for a cut.
      recall_unpasted_cut(qb);
      write_clipboard(qb, w);
      if (m == 1) {
        // Deletion follows the finished clipboard write: an error thrown there jumps to the
        // handler and leaves the record undeleted. The note comes last, naming a record that is
        // really marked.
        w.delete_record();
        std::ofstream(cut_note(qb)) << w.table().path() << "\n" << w.recno() << "\n";
      }
    } catch (const xb::Error& e) {
      if (m == 1) w.table().unlock_record(w.recno());
      qb.chyba(e.code(), e.what(), "QB.COPY");
      return;
    }
    if (m == 1) w.table().unlock_record(w.recno());
    qb.ui().wait_window(m == 1 ? "Záznam byl zkopírován do klipboardu a vymazán ze seznamu."
                               : "Záznam byl zkopírován do klipboardu.",
                        ui::Wait::NoWait());
    return;
  }
  if (m == 3) {
    std::string p1 = chr1.is_text() ? chr1.text() : "", p2 = chr2.is_text() ? chr2.text() : "";
    const std::string path = qb.table_path(kKopie) + ".dbf";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    xb::WorkArea& w = s.current();
    if (!w.used() || w.eof()) return;
    // Opening the clipboard may change the selected work area, so the target's number is kept for
    // the select at the end.
    const int area = w.number();
    bool opened = false;
    xb::WorkArea* k = s.find("tmpKOPIE");
    try {
      if (!k || !k->used()) {
        k = &s.use(path, "tmpKOPIE");
        // Remembered so that a clipboard table already open before the call stays open after it.
        opened = true;
      }
      k->go_top();
      if (!k->eof() && qb.rlock(w.alias())) {
        // The values are gathered first and written with one replace_many call, under the lock
        // just taken.
        std::vector<std::pair<int, xb::Value>> vals;
        const xb::Table& kt = k->table();
        for (int i = 0; i < w.table().field_count(); ++i) {
          const std::string& name = w.table().fields()[size_t(i)].name;
          if (name == p1 || name == p2) continue;
          int j = kt.field_index(name);
          // The names must match exactly, whatever field_index accepts; target fields without a
          // counterpart keep their values.
          if (j < 0 || kt.fields()[size_t(j)].name != name) continue;
          vals.push_back({i, k->get(j)});
        }
        w.replace_many(vals);
        w.table().unlock_record(w.recno());
        // With the record placed, its source may stay deleted; were the note left, the next cut or
        // copy would recall it and the record would exist twice.
        std::filesystem::remove(cut_note(qb), ec);
      }
    } catch (const xb::Error& e) {
      qb.chyba(e.code(), e.what(), "QB.COPY");
    }
    if (opened) s.close("tmpKOPIE");
    s.select(area);
    qb.ui().wait_window("Data z klipboardu byla vložena do aktivního záznamu.", ui::Wait::NoWait());
    return;
  }
  qb.ui().wait_window("Nebyl zadán mód pro metodu QB.COPY(). ", ui::Wait::Key());
}

std::vector<std::pair<std::string, xb::Value>> clipboard_values(QbProc& qb, const xb::Table& like,
                                                                const std::string& chr1, const std::string& chr2) {
  std::vector<std::pair<std::string, xb::Value>> out;
  const std::string path = qb.table_path(kKopie) + ".dbf";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return out;
  try {
    xb::OpenOptions ro;
    ro.read_only = true;
    // Opened read-only and outside the session, so looking at the clipboard leaves work areas and
    // selection alone.
    auto k = xb::Table::open(path, ro);
    if (k->record_count() < 1) return out;
    std::string rec(size_t(k->record_length()), ' ');
    k->read_record(1, rec.data());
    for (const xb::Field& f : like.fields()) {
      if (f.name == chr1 || f.name == chr2) continue;
      int j = k->field_index(f.name);
      if (j < 0) continue;
      // Memo content is turned into text here, because the record itself holds just the reference.
      out.push_back({f.name, k->fields()[size_t(j)].is_memo() ? xb::Value::Char(k->memo_text(rec.data(), j))
                                                              : k->get(rec.data(), j)});
    }
  } catch (const xb::Error& e) {
    qb.chyba(e.code(), e.what(), "QB.COPY");
  }
  return out;
}

// --- The environment ---

Prostredi prostredi(QbProc& qb) {
  Prostredi p;
  std::string folder = folder_text(qb.work_dir() + "/");
  p.adresar = folder;
  // A folder such as "C:/DATA" gives "C:"; without a drive letter the first character stands for
  // the disk.
  p.disk = folder.size() >= 2 && folder[1] == ':' ? folder.substr(0, 2) : folder.substr(0, 1);
  std::error_code ec;
  auto sp = std::filesystem::space(qb.work_dir(), ec);
  // Whole kilobytes; when the free space cannot be read, 0 is shown.
  double kb = ec ? 0 : double(sp.available / 1024);
  p.volno_kb = ui::value_text(xb::Value::Number(kb, 0), "999 999 999 999");
  p.zdroj = "";
  p.cesta = folder;
  p.stanice = qb.station;
  p.verze_enginu = kEngineVersion;
  p.verze_programu = kProgramVersion;
  return p;
}

void prostrw(QbProc& qb) {
  Prostredi p = prostredi(qb);
  qb_form f("Informace o prostředí", 560, 250);
  f.qb = &qb;
  qb_nastform(f);
  f.always_on_top = true;
  f.centred = true;
  f.min_max_buttons = false;
  if (!qb.fmikona.empty()) f.icon_file = qb.fmikona;
  int y = 12;
  // Adds a label and a read-only box outside the tab order, then moves y down 28 for the next row.
  auto row = [&](const std::string& name, const std::string& label, const std::string& value, int width = 330) {
    qb_label(f, "l_" + name, label, 10, y + 3, 200, 18);
    ui::Control& b = qb_tbox(f, name, 210, y, width, 22);
    b.own = xb::Value::Char(value);
    b.read_only = true;
    b.tab_stop = false;
    y += 28;
    return &b;
  };
  row("adresar", "Aktuální adresář:", p.adresar);
  row("disk", "Místo na pracovním disku:", p.disk, 40);
  // row has already moved y on, so y - 28 puts this box on the disk row, right of the narrow disk
  // box.
  ui::Control& volno = qb_tbox(f, "volno", 255, y - 28, 130, 22);
  volno.own = xb::Value::Char(p.volno_kb);
  volno.read_only = true;
  volno.tab_stop = false;
  qb_label(f, "l_kb", "kB", 390, y - 25, 30, 18);
  row("zdroj", "Zdrojový soubor:", p.zdroj);
  row("cesta", "Cesta pro hledání souborů:", p.cesta);
  row("stanice", "Jméno a číslo stanice:", p.stanice);
  row("verze", "Verze databázového stroje:", p.verze_enginu);
  row("program", "Verze programu:", p.verze_programu);
  ui::Control& k = qb_konec(f, "qb_konec", 470, y, 80, 26);
  k.caption = "";
  // Seven rows of 28 from a start of 12 leave y at 208, which gives a height of 248 with the
  // button on the last line.
  f.height = y + 40;
  // Translation has to precede show_form, so that the dialog appears with its final captions.
  qb.preklad(f);
  qb.ui().show_form(f);
}

// --- Methods of qb ---

std::string QbProc::k_ean13(const Arg& code) {
  return qb_class::k_ean13(*this, code.is_text() ? code.text() : code.given() ? code.v.to_display() : "");
}
// The qualified name is needed: inside the class plain prevod would find this method, not the free
// function. The same holds for the methods around it.
xb::Value QbProc::prevod(const Arg& date) { return qb_class::prevod(*this, date.v); }
void QbProc::copy(const Arg& mode, const Arg& chr1, const Arg& chr2) { qb_class::copy(*this, mode, chr1, chr2); }
void QbProc::prostrw() { qb_class::prostrw(*this); }

}  // namespace qb_class
