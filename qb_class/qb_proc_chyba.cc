// QB_PROC: the error handler. Every error goes to the text log chyby.!!! in
// the working folder (code page 1250, CR LF; see qb_proc.h) and, where the
// installation has one, to the table chyby.dbf.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>

#include "engine/codepage.h"
#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "platform/ui.h"
#include "qb_class/fm_chyba.h"
#include "qb_class/host.h"
#include "qb_class/qb_proc.h"

namespace qb_class {

namespace {

constexpr int kErrTrigger = 1539;  // trigger failed: not logged

// "01.02.2015-09:05:07 " (the stamp padded to 20 characters).
std::string log_stamp(const xb::Value& now) {
  // Only a text of exactly 19 characters gets the dash. Anything else is just padded or cut, so
  // what follows the stamp starts at the same column on every record line.
  std::string t = datetime_text(now);
  if (t.size() == 19) t[10] = '-';
  t.resize(20, ' ');
  return t;
}

// STR(n, 5): right-aligned, stars when it does not fit.
std::string str5(double n) {
  // The number is rounded before its width is tested: 1234.5 gives " 1235", while 123456 needs six
  // places and turns into "*****".
  long long r = std::llround(n);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%5lld", r);
  std::string s = buf;
  if (s.size() > 5) s = "*****";
  return s;
}

// A failure to write the log or the table: once per run on standard error,
// once per application object to its listener.
void tell_once(QbProc& qb, const std::string& what) {
  // This flag belongs to the process and log_failure_told to one QbProc, so a second object still
  // informs its own listener while standard error stays quiet.
  static bool told = false;
  if (!told) {
    told = true;
    std::cerr << "yearmove: " << what << " nelze zapsat; chyby se nezaznamenávají\n";
  }
  if (!qb.log_failure_told && qb.on_log_failure) {
    // Set before the call, so a listener that runs into another write failure is not called again
    // from here. Without a listener the flag stays unset, and one attached later hears of the next
    // failure.
    qb.log_failure_told = true;
    qb.on_log_failure(what);
  }
}

// Appends one record (a new line first) to the log; false when it cannot.
bool append_log(const std::string& path, const std::string& utf8) {
  try {
    xb::io::File f = xb::io::exists(path) ? xb::io::File::open(path, xb::io::File::kReadWrite)
                                          : xb::io::File::create(path);
    // With the line break in front, a new log starts with an empty line and the newest record has
    // no line end after it.
    std::string bytes = "\r\n" + xb::from_utf8(utf8, 1250);
    f.write_at(f.size(), bytes.data(), bytes.size());
    // Closed inside the try, so an error raised on closing also counts as a record not written.
    f.close();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void create_chyby_table(const std::string& path) {
  // chyba() looks these columns up by name, so their order may change; a renamed one would
  // silently stay unfilled.
  xb::create_table(path, {{"VERZE", 'C', 20},
                          {"DATUM", 'T'},
                          {"CISLO", 'N', 6},
                          {"TEXT", 'C', 254},
                          {"PROGRAM", 'C', 60},
                          {"UZIVATEL", 'N', 10}});
}

std::string QbProc::errtext(const Arg& number, const Arg& text) const {
  static const std::map<int, const char*> texts = {
      {1, "Soubor neexistuje"},
      {3, "Soubor je již otevřen"},
      {4, "Zjištěn konec souboru"},
      {5, "Záznam leží mimo přípustné rozmezí"},
      {6, "Otevřeno příliš mnoho souborů"},
      {7, "Soubor již existuje"},
      {9, "Nesoulad v typu dat"},
      {10, "Syntaktická chyba"},
      {11, "Neplatný argument funkce"},
      {12, "Proměnná nebyla nalezena"},
      {13, "Alias nebylo nalezeno"},
      {15, "Soubor není tabulkou"},
      {16, "Neznámý příkaz"},
      {19, "Indexový soubor neodpovídá tabulce"},
      {39, "Numerické přetečení - příliš velký výsledek"},
      {52, "Není otevřena žádná tabulka"},
      {56, "Není dost místa na disku"},
      {125, "Tiskárna není připravena"},
      {202, "Neplatná cesta nebo název souboru"},
      // Further errors that the engine raises.
      {24, "Alias je již použit"},
      {41, "Soubor poznámek (memo) chybí nebo je poškozen"},
      {43, "Nedostatek paměti"},
      {47, "Pole nebylo nalezeno"},
      {108, "Soubor používá jiný uživatel"},
      {109, "Záznam používá jiný uživatel"},
      {110, "Soubor musí být otevřen výhradně"},
      {111, "Soubor je určen jen pro čtení"},
      {1104, "Chyba při čtení nebo zápisu souboru"},
      {1683, "Indexová značka nebyla nalezena"},
      {1705, "Přístup k souboru byl odepřen"},
      {1884, "Porušena jedinečnost indexu"},
      {2091, "Tabulka je poškozena"},
  };
  // Only whole numbers are looked up: 5 finds its text, while 5.5 or an unlisted number falls
  // through to the caller's text, or to an empty string. open_failed_text() tests for that empty
  // string.
  if (number.is_number() && number.number() == std::floor(number.number())) {
    auto it = texts.find(int(number.number()));
    if (it != texts.end()) return it->second;
  }
  return text.is_text() ? text.text() : "";
}

std::string QbProc::open_failed_text(const std::string& file, int code) const {
  // The file as the file system has it (a folder text of the package, with
  // its drive letter or relative to the working folder, is no path there).
  std::string shown = file.empty() ? file : table_path(file);
  std::string text = "QB.USE: Nepodařilo se otevřít soubor  " + shown + "\n";
  // For a file or record held by somebody else, or when no code is known (0), the advice is to try
  // later. Otherwise the cause is named: 1 gives "Soubor neexistuje.", and a code without a text,
  // say 999, gives "Chyba 999."
  const bool held = code == xb::kErrFileInUse || code == xb::kErrFileUnlocked || code == xb::kErrRecordInUse;
  if (held || code == 0) return text + "Zkuste to za chvíli.";
  std::string cause = errtext(double(code));
  return text + (cause.empty() ? "Chyba " + std::to_string(code) : cause) + ".";
}

std::string QbProc::chyba_detail() const {
  std::string r = call_stack();
  HostFrame* frame = host_frame();
  if (!frame) return r;
  std::string active;
  // Compared below with the form captions, trimmed and in upper case on both sides. When it is
  // empty, no form is marked as active.
  if (HostToolbar* t = frame->tool()) active = upper_text(trim_text(t->combo1()));
  // Groups the forms by data session, one output line for a session that has some. Sessions
  // without forms are passed over before xb::session() is asked for their areas.
  for (int n = 1; n <= 255; ++n) {
    std::vector<HostForm> forms;
    for (int i = 1; i <= frame->posledni(); ++i) {
      HostForm f = frame->aFORM(i);
      if (f.datasession == n) forms.push_back(f);
    }
    if (forms.empty()) continue;
    std::vector<std::string> aliases;
    for (xb::WorkArea* w : xb::session(n).open_areas()) aliases.push_back(upper_text(w->alias()));
    std::sort(aliases.begin(), aliases.end());
    std::string line = "Datasession = " + std::to_string(n) + ": ";
    for (const std::string& a : aliases) line += a + ", ";
    line += "Formuláře: ";
    for (const HostForm& f : forms)
      line += f.name + (!active.empty() && upper_text(trim_text(f.caption)) == active ? " - aktivní" : "") + ", ";
    r += "\r\n" + line;
  }
  return r;
}

void QbProc::chyba(const Arg& number, const Arg& text, const Arg& program, const Arg& show) {
  // Leaves before anything else, so this number brings up no dialog either, even with show set.
  if (number.is_number() && number.number() == kErrTrigger) return;
  double num = number.is_number() ? number.number() : 0;
  // A text passed in place of the number serves as the message when text itself is not given; the
  // number is then recorded as 0.
  std::string txt = text.is_text() ? text.text() : number.is_text() ? number.text() : "Hlášení nepředáno";
  std::string prg = program.is_text() ? program.text() : "Hlášení nepředáno";
  bool shown = show.is_logical() && show.logical();

  // One clock reading serves both the log line and DATUM, so the two records of an error can be
  // matched by time.
  xb::Value when = clock();
  std::string record = log_stamp(when) + "Chyba:" + str5(num) + " - " + txt + " PROGRAM: " + prg;
  if (shown && xx_CHYBA_DETAIL) record += chyba_detail();
  std::string log_path = work_file("chyby.!!!");
  // The log is written before the table is touched, so trouble with chyby.dbf cannot cost the log
  // record.
  if (!append_log(log_path, record)) tell_once(*this, log_path);

  std::string table = work_file("chyby.dbf");
  if (xb::io::exists(table)) {
    try {
      xb::Session& s = current_session();
      // The caller's selected area is noted by alias and by number, because an empty area has no
      // alias to return to.
      std::string before = s.current().used() ? s.current().alias() : "";
      int before_area = s.current_number();
      xb::WorkArea* w = s.find_file(table);
      bool opened = false;
      if (!w) {
        std::string alias = "CHYBY";
        // Takes the first free alias: CHYBY, then CHYBY2, CHYBY3 and so on.
        for (int i = 2; s.used(alias); ++i) alias = "CHYBY" + std::to_string(i);
        w = &s.use(table, alias);
        opened = true;
      }
      // The inner try closes a table opened here and passes the error on to the outer one, which
      // reports it through tell_once().
      try {
        xb::Table& t = w->table();
        std::string rec = t.blank_record();
        // A column that is missing, or that refuses the value with an engine error, is left blank;
        // the rest of the record is still written.
        auto put = [&](const char* name, const xb::Value& v) {
          int i = t.field_index(name);
          if (i < 0) return;
          try {
            t.set(rec.data(), i, v);
          } catch (const xb::Error&) {
          }
        };
        int verze = t.field_index("VERZE");
        if (verze >= 0 && t.fields()[size_t(verze)].type == 'C')
          put("VERZE", xb::Value::Char(vars_.get_str("verzeX")));
        int datum = t.field_index("DATUM");
        if (datum >= 0) {
          // The stamp follows the column's type: date and time for T, the date alone for D, text
          // for other types.
          char ty = t.fields()[size_t(datum)].type;
          put("DATUM", ty == 'T' ? when
                       : ty == 'D' ? xb::Value::Date(when.julian())
                                   : xb::Value::Char(datetime_text(when)));
        }
        put("CISLO", xb::Value::Number(num, 0));
        put("TEXT", xb::Value::Char(txt));
        put("PROGRAM", xb::Value::Char(prg));
        // The type test also guards the dereference: the variable is read only once it is known to
        // exist as a number.
        if (vars_.type("uz_cislo") == 'N') put("UZIVATEL", *vars_.find("uz_cislo"));
        t.append_record(rec.data());
      } catch (...) {
        if (opened) w->close();
        throw;
      }
      if (opened) w->close();
      if (!before.empty() && s.used(before))
        s.select(before);
      else
        s.select(before_area);
    } catch (...) {
      tell_once(*this, table);
    }
  }

  if (shown) {
    // The dialog comes after both writes, so the error is on record even if the run ends while the
    // operator is still reading.
    FM_CHYBA dialog(*this, num, txt, prg);
    bool end = dialog.show() == FM_CHYBA::Outcome::kEnd;
    // Needs a fresh clock reading, since the dialog may have stood open for a long time.
    if (!append_log(log_path, log_stamp(clock()) + (end ? "PROGRAM UKONČEN" : "POKRAČOVÁNÍ V PROGRAMU")))
      tell_once(*this, log_path);
    if (end) {
      // A hook, when set, replaces the built-in ending, and control may come back from it to the
      // caller.
      if (ukonci_program) {
        ukonci_program();
      } else {
        // _Exit runs no destructors and no exit handlers, so the tables of the 255 sessions are
        // closed and the streams flushed by hand first.
        for (int n = 1; n <= 255; ++n)
          for (xb::WorkArea* w : xb::session(n).open_areas()) w->close();
        vars_.clear();
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(1);
      }
    }
  }
}

}  // namespace qb_class
