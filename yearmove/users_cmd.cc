/*
 * Runs the login and password dialogs without a screen and lists the users. run_login and
 * run_passwd start an App on a CommandUi and set its view, a function that plays the operator: it
 * finds the form's controls by name, types the answers read from the input and clicks the buttons.
 * The checks therefore stay in the dialogs, and the commands only turn the outcome into an exit
 * code. run_users needs no dialog and reads the table directly in a read-only session.
 */
#include "yearmove/users_cmd.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>

#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/session.h"
#include "platform/form.h"
#include "platform/terminal.h"
#include "platform/ui_console.h"
#include "qb_class/app.h"
#include "qb_class/qb_login.h"
#include "qb_class/qb_proc.h"
#include "qb_class/qb_uzivatele.h"
#include "soubory/oprava.h"

namespace ym {

namespace {

// The console of the commands: boxes are printed and take their default
// (they never read the input, which carries the passwords); forms go to the
// command's own view.
class CommandUi : public ui::ConsoleUi {
 public:
  CommandUi(std::istream& in, std::ostream& err) : ui::ConsoleUi(in, err), err_(err) {}
  std::function<void(ui::Form&)> view;
  std::string last_message;

  // The text is kept as it came, before CR becomes a line feed for the terminal, because
  // run_passwd compares last_message with the dialog's own constant. The answer is the default of
  // the box type, so no box waits for input.
  int message_box(const std::string& text, int type, const std::string& caption, const std::string&) override {
    last_message = text;
    std::string t = text;
    for (char& c : t)
      if (c == '\r') c = '\n';
    err_ << (caption.empty() ? "" : caption + ": ") << t << "\n";
    return ui::BoxKind::default_answer(type);
  }
  void wait_window(const std::string& text, ui::Wait) override { err_ << text << "\n"; }
  void show_form(ui::Form& form) override {
    if (!view) {
      ui::ConsoleUi::show_form(form);
      return;
    }
    // The view runs between begin and end, in place of an event loop. It may return with the form
    // still open, as after a start click that the dialog refused, so the form is released here
    // before end.
    form.begin(nullptr);
    view(form);
    if (!form.released()) form.release();
    form.end();
  }

 private:
  std::ostream& err_;
};

struct Common {
  std::string dir = ".";
  std::vector<std::string> rest;
};

// -C DIR and the rest; false for a missing folder or value.
bool parse(const char* cmd, const std::vector<std::string>& args, Common* c, std::ostream& err) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-C") {
      if (i + 1 >= args.size()) {
        err << "yearmove " << cmd << ": -C potřebuje složku\n";
        return false;
      }
      c->dir = args[++i];
    } else {
      c->rest.push_back(args[i]);
    }
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(c->dir, ec)) {
    err << "yearmove " << cmd << ": složka " << c->dir << " neexistuje\n";
    return false;
  }
  // The folder becomes absolute and loses its trailing slash: in /srv/inst the default "."
  // normalises to "/srv/inst/" and is kept as "/srv/inst". The size test leaves the root "/" as it
  // is.
  std::string native = std::filesystem::absolute(c->dir).lexically_normal().string();
  if (native.size() > 1 && native.back() == '/') native.pop_back();
  c->dir = native;
  return true;
}

std::string users_file(const std::string& dir) {
  return qb_class::resolve_in(dir, std::string(qb_class::kDefaultUsersTable) + ".dbf");
}

bool have_users_table(const char* cmd, const std::string& dir, std::ostream& err) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(users_file(dir), ec)) return true;
  err << "yearmove " << cmd << ": v " << dir << " není tabulka uživatelů " << qb_class::kDefaultUsersTable << "\n";
  return false;
}

// One line of the input: with echo for names, without for passwords.
bool ask(std::istream& in, std::ostream& err, const std::string& prompt, bool secret, std::string* line) {
  if (secret) return platform::read_secret(in, err, prompt, line);
  err << prompt << std::flush;
  if (!std::getline(in, *line)) {
    err << "\n";
    return false;
  }
  // getline leaves the CR of input with CR LF line ends, which would otherwise become part of the
  // name.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// clear() by itself only resets the length, so the characters are first overwritten with as many
// blanks.
void wipe(std::string& s) {
  s.assign(s.size(), ' ');
  s.clear();
}

}  // namespace

// The hook has to be set before login runs, as run_login and tools_login do. It limits the
// structure repair to the one table UZIVATEL.
void install_users_repair() {
  qb_class::set_users_repair([](qb_class::QbProc& qb) { return soubory::oprstru(qb, "UZIVATEL"); });
}

int run_login(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  Common c;
  if (!parse("login", args, &c, err)) return 2;
  std::string user;
  for (size_t i = 0; i < c.rest.size(); ++i) {
    if (c.rest[i] == "--user" && i + 1 < c.rest.size()) {
      user = c.rest[++i];
    } else {
      err << "usage: yearmove login [-C DIR] [--user NAME|NUMBER]\n";
      return 2;
    }
  }
  if (!have_users_table("login", c.dir, err)) return 2;
  install_users_repair();
  CommandUi u(in, err);
  qb_class::App app(u, c.dir);
  qb_class::QbProc& qb = app.qb();
  qb.vars().set("cappuziv", xb::Value::Char(qb_class::kDefaultUsersTable));
  u.view = [&](ui::Form& f) {
    ui::Control* name = f.find("jmeno");
    ui::Control* pw = f.find("heslo");
    ui::Control* start = f.find("start");
    ui::Control* stop = f.find("zrusit");
    if (!name || !pw || !start || !stop) return;
    // The name is settled once and then only the password is asked again, each round, until the
    // form is released. A name refused by leave is asked anew when it came from the input; one
    // given by --user would be refused the same way each time, so the dialog is cancelled. The end
    // of the input cancels it too.
    bool name_done = false;
    while (!f.released()) {
      if (!name_done) {
        std::string n = user;
        if (user.empty() && !ask(in, err, "Jméno uživatele: ", false, &n)) {
          f.click(*stop);
          break;
        }
        f.enter(*name);
        f.edit_text(*name, n);
        if (!f.leave(*name)) {
          if (!user.empty()) f.click(*stop);  // a given name does not change
          continue;
        }
        if (f.released()) break;
        name_done = true;
      }
      std::string p;
      if (!ask(in, err, "Heslo: ", true, &p)) {
        f.click(*stop);
        break;
      }
      f.enter(*pw);
      f.edit_text(*pw, p);
      wipe(p);
      f.leave(*pw);
      if (f.released()) break;
      f.click(*start);
    }
  };
  bool ok = false;
  try {
    ok = qb_class::login(qb, {}, {}, "uzivatel.FIDAR");
  } catch (const xb::Error& e) {
    err << "yearmove login: " << e.what() << "\n";
    return 2;
  }
  if (!ok) {
    // login returns false both for a refusal and for a table it could not open. The variable
    // uz_datum tells them apart: without it the exit code is 2, with it 1.
    if (!xb::app_vars().exists("uz_datum")) return 2;  // the table could not be opened
    return 1;
  }
  out << int(std::lround(qb.vars().get_num("uz_cislo"))) << " " << qb_class::trim_text(qb.vars().get_str("uz_jmeno"))
      << "\n";
  return 0;
}

int run_users(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Common c;
  if (!parse("users", args, &c, err)) return 2;
  if (!c.rest.empty()) {
    err << "usage: yearmove users [-C DIR]\n";
    return 2;
  }
  if (!have_users_table("users", c.dir, err)) return 2;
  try {
    xb::Session s(88);
    xb::UseOptions o;
    o.read_only = true;
    xb::WorkArea& w = s.use(users_file(c.dir), "UZIVATEL", o);
    auto yes = [](bool b) { return b ? "ano" : "ne"; };
    // A field that an older table lacks counts as empty here, and as false in flag below.
    auto has = [&w](const char* f) {
      return w.table().field_index(f) >= 0 && !qb_class::trim_text(w.get(f).str).empty();
    };
    auto flag = [&w](const char* f) { return w.table().field_index(f) >= 0 && w.get(f).logical(); };
    out << "Číslo  Jméno uživatele       Správce  Vyřazen  Heslo\n";
    for (w.go_top(); !w.eof(); w.skip(1)) {
      std::string name = qb_class::users::name(w);
      // The name is padded by its encoded length because setw counts the bytes of the string,
      // which differ once letters carry accents. A length of 5 gets 17 blanks; from 22 up one
      // blank still parts the columns. The left alignment persists in the stream, so std::right
      // restores it for the next row's number.
      out << std::setw(5) << qb_class::users::number(w) << "  " << name
          << std::string(xb::encoded_length(name) < 22 ? 22 - xb::encoded_length(name) : 1, ' ') << std::left << std::setw(9)
          << yes(flag("ADMIN")) << std::setw(9) << yes(flag("JM_ZRUSEN")) << yes(has("JM_HASH") || has("JM_HESLO"))
          << std::right << "\n";
    }
    s.close_all();
  } catch (const xb::Error& e) {
    err << "yearmove users: " << e.what() << "\n";
    return 2;
  }
  return 0;
}

int run_passwd(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  Common c;
  if (!parse("passwd", args, &c, err)) return 2;
  if (c.rest.size() != 1) {
    err << "usage: yearmove passwd [-C DIR] USER\n";
    return 2;
  }
  if (!have_users_table("passwd", c.dir, err)) return 2;
  CommandUi u(in, err);
  qb_class::App app(u, c.dir);
  qb_class::QbProc& qb = app.qb();
  qb.vars().set("cappuziv", xb::Value::Char(qb_class::kDefaultUsersTable));
  // The user by number, else by the one name.
  int number = 0;
  std::string name;
  {
    xb::Session s(88);
    xb::UseOptions o;
    o.read_only = true;
    xb::WorkArea& w = s.use(users_file(c.dir), "UZIVATEL", o);
    const std::string& who = c.rest[0];
    bool digits = !who.empty() && who.find_first_not_of("0123456789") == std::string::npos;
    // An argument of digits that matches no user number is still tried as a name. A name borne by
    // several users is refused, since it does not say whose password to change.
    if (digits && qb_class::users::seek_number(w, std::stoi(who.substr(0, 8)))) {
      number = qb_class::users::number(w);
      name = qb_class::users::name(w);
    } else {
      std::vector<uint32_t> recs = qb_class::users::by_name(w, who);
      if (recs.size() > 1) {
        err << qb_class::FM_LOGIN::kSharedName << "\n";
        return 1;
      }
      if (recs.size() == 1) {
        w.go(recs[0]);
        number = qb_class::users::number(w);
        name = qb_class::users::name(w);
      }
    }
    s.close_all();
  }
  // number stays 0 when neither lookup found a row, so 0 serves as "not found".
  if (number == 0) {
    err << qb_class::FM_LOGIN::kUnknownUser << "\n";
    return 1;
  }
  // No login runs in this command, so the two variables that a login would leave behind are set by
  // hand before the dialog starts.
  qb.vars().set("uz_cislo", xb::Value::Number(number, 0));
  qb.vars().set("uz_jmeno", xb::Value::Char(name));
  bool answered = false;
  u.view = [&](ui::Form& f) {
    const char* boxes[][2] = {{"stare", "Původní heslo: "}, {"nove", "Nové heslo: "}, {"znovu", "Zopakovat nové heslo: "}};
    for (const auto& b : boxes) {
      ui::Control* box = f.find(b[0]);
      std::string p;
      // The boxes are filled in the order old, new, repeated. A missing box or the end of the
      // input cancels the dialog and leaves answered false.
      if (!box || !ask(in, err, b[1], true, &p)) {
        if (ui::Control* k = f.find("zrusit")) f.click(*k);
        return;
      }
      f.enter(*box);
      f.edit_text(*box, p);
      wipe(p);
      f.leave(*box);
    }
    answered = true;
    if (ui::Control* s = f.find("start")) f.click(*s);
  };
  if (!qb_class::zmenheslo(qb)) return 2;
  // zmenheslo's result alone does not prove a change. It counts only when the view got as far as
  // the start click and the last box shown was the "saved" message; a refused old password ends in
  // 1. There is one attempt, with no second round as in run_login.
  if (!answered || u.last_message != qb_class::FM_ZHESLO::kSaved) return 1;
  out << number << " " << name << "\n";
  return 0;
}

}  // namespace ym
