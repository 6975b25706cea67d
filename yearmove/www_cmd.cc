/*
 * Sends e-mail and moves files over FTP, both as commands and as toolbox entries. run_mail and
 * run_ftp parse their arguments, check them before anything is sent, and return 0 for done, 1 for
 * a failed run and 2 for wrong arguments. Both FTP ways fill the fields of an ftp object, open the
 * connection with otevri_ftp and only then transfer; read_dodn_ftp supplies the company's settings
 * to both. The commands print the reason of a failure, while the dialogs leave messages to the
 * user interface.
 */
#include "yearmove/www_cmd.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "engine/dbf.h"
#include "platform/ui.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "qb_class/qb_but.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_ftp.h"
#include "qb_class/qb_mail.h"
#include "qb_class/qb_proc.h"
#include "yearmove/tools.h"

namespace fs = std::filesystem;
using namespace qb_class;

namespace ym {

const char* kWwwUsage =
    "  mail --to ADDR [--cc ADDR] [--from ADDR] --subject TEXT [--body-file FILE] [--attach FILE]...\n"
    "       [--smtp HOST[:PORT] [--tls starttls|implicit|none] [--user USER] [--password-file FILE]\n"
    "       [--ca-file FILE]]\n"
    "                  send an e-mail through SMTP, or without --smtp through the desktop's mail program\n"
    "  ftp put|get [-C DIR] [--host HOST] [--port N] [--user USER] [--password-file FILE] [--tls]\n"
    "       [--ca-file FILE] [--mask MASK] [--delete] LOCAL_DIR REMOTE_DIR\n"
    "                  upload the matching files of LOCAL_DIR, or download every file of REMOTE_DIR;\n"
    "                  without --host the company's FTP settings of the installation in DIR\n";

namespace {

// One line: control characters of a reason become blanks.
std::string one_line(std::string s) {
  // The cast matters where char is signed: the bytes of accented UTF-8 letters would be negative
  // there, count as less than 0x20 and be blanked.
  for (char& c : s)
    if ((unsigned char)c < 0x20) c = ' ';
  return s;
}

bool read_text(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream s;
  s << f.rdbuf();
  *out = s.str();
  return true;
}

// The reason of a failed run: the last message the classes showed.
std::string last_message(const ui::ScriptedUi& u, const std::string& fallback) {
  std::vector<std::string> m = u.messages();
  return m.empty() ? fallback : m.back();
}

}  // namespace

int run_mail(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  MailMessage m;
  std::string body_file, smtp, tls = "starttls", user, password_file, ca_file;
  // Kept apart from the text so that an empty subject given on purpose passes and only a missing
  // option is refused.
  bool subject_given = false;
  // Returns the exit code 2, so that a check can report and leave in one statement.
  auto usage = [&err](const std::string& why) {
    err << "yearmove mail: " << why << "\nusage: yearmove" << kWwwUsage;
    return 2;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves i past it. For an option at the very end it returns false,
    // the remaining comparisons fail as well and the chain ends in "bad argument": with "--to" as
    // the only argument, i + 1 is 1, which is not below the size 1.
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) return false;
      *v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--to" && value(&v)) m.to = v;
    else if (a == "--cc" && value(&v)) m.cc = v;
    else if (a == "--from" && value(&v)) m.from = v;
    else if (a == "--subject" && value(&v)) {
      m.subject = v;
      subject_given = true;
    } else if (a == "--body-file" && value(&v)) body_file = v;
    else if (a == "--attach" && value(&v)) m.attachments.push_back(v);
    else if (a == "--smtp" && value(&v)) smtp = v;
    else if (a == "--tls" && value(&v)) tls = v;
    else if (a == "--user" && value(&v)) user = v;
    else if (a == "--password-file" && value(&v)) password_file = v;
    else if (a == "--ca-file" && value(&v)) ca_file = v;
    else return usage("bad argument " + a);
  }
  if (m.to.empty()) return usage("--to is missing");
  if (!subject_given) return usage("--subject is missing");
  if (!body_file.empty() && !read_text(body_file, &m.body)) return usage("cannot read " + body_file);
  // Attachments are checked before either way of sending starts, so a wrong path ends in a usage
  // error and no message goes out without its file.
  for (const std::string& a : m.attachments)
    if (!fs::is_regular_file(a)) return usage("no file " + a);
  std::string error;
  // Without a server the message is only handed to the desktop's mail program, and the success
  // text says "handed over" rather than "sent", since the user may still drop it there.
  if (smtp.empty()) {
    if (!desktop_mail(m, &error)) {
      out << "neodesláno: " << one_line(error) << "\n";
      return 1;
    }
    out << "předáno poštovnímu programu\n";
    return 0;
  }
  SmtpSettings s;
  if (!parse_host_port(smtp, &s.host, &s.port)) return usage("bad --smtp " + smtp);
  if (!parse_smtp_tls(tls, &s.tls)) return usage("bad --tls " + tls);
  s.user = user;
  s.ca_file = ca_file;
  // The password comes from a file and has no option of its own, because command lines can be seen
  // in process lists and shell histories.
  if (!password_file.empty() && !read_password_file(password_file, &s.password))
    return usage("cannot read the password file");
  if (!smtp_send(s, m, &error)) {
    out << "neodesláno: " << one_line(error) << "\n";
    return 1;
  }
  out << "odesláno na " << m.to << "\n";
  return 0;
}

namespace {

struct DodnFtp {
  std::string server, user, password, folder;
};

// The FTP settings of the installation's company (DATA\DODN, first row).
bool read_dodn_ftp(const std::string& install, DodnFtp* out) {
  std::string path = resolve_in(install, "DATA\\DODN.dbf");
  if (!fs::is_regular_file(path)) return false;
  try {
    xb::OpenOptions o;
    o.read_only = true;
    auto t = xb::Table::open(path, o);
    if (t->record_count() < 1) return false;
    // blank_record gives a buffer of the table's record length for read_record to fill. Record
    // numbers start at 1, hence the count test before.
    std::string rec = t->blank_record();
    t->read_record(1, rec.data());
    // A field the table lacks reads as an empty string, so an older structure still yields the
    // other settings.
    auto field = [&](const char* name) {
      int i = t->field_index(name);
      return i < 0 ? std::string() : trim_text(t->get(rec.data(), i).str);
    };
    out->server = field("FTP_SRV");
    out->user = field("FTP_USR");
    out->password = field("FTP_PSW");
    out->folder = field("FTP_FLD");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int run_ftp(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto usage = [&err](const std::string& why) {
    err << "yearmove ftp: " << why << "\nusage: yearmove" << kWwwUsage;
    return 2;
  };
  if (args.empty() || (args[0] != "put" && args[0] != "get")) return usage("put or get is missing");
  bool put = args[0] == "put";
  std::string dir = ".", host, port_text, user, password_file, ca_file, mask = "*.*";
  bool tls = false, del = false;
  std::vector<std::string> pos;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) return false;
      *v = args[++i];
      return true;
    };
    // Each option writes straight into its variable, so one that is not given keeps its default.
    // An option without its value falls through to the test for a leading dash and is reported
    // there.
    if (a == "-C" && value(&dir)) continue;
    if (a == "--host" && value(&host)) continue;
    if (a == "--port" && value(&port_text)) continue;
    if (a == "--user" && value(&user)) continue;
    if (a == "--password-file" && value(&password_file)) continue;
    if (a == "--ca-file" && value(&ca_file)) continue;
    if (a == "--mask" && value(&mask)) continue;
    if (a == "--tls") tls = true;
    else if (a == "--delete") del = true;
    else if (!a.empty() && a[0] == '-') return usage("bad argument " + a);
    else pos.push_back(a);
  }
  if (pos.size() != 2) return usage("LOCAL_DIR and REMOTE_DIR are needed");
  if (!fs::is_directory(dir)) return usage("no folder " + dir);
  if (!fs::is_directory(pos[0])) return usage("no folder " + pos[0]);
  int port = 21;
  if (!port_text.empty()) {
    // Five digits at most keep stoi far from overflow; the range test then does the rest: "70000"
    // passes here as a number and is refused as above 65535.
    if (port_text.find_first_not_of("0123456789") != std::string::npos || port_text.size() > 5) return usage("bad --port");
    port = std::stoi(port_text);
    if (port < 1 || port > 65535) return usage("bad --port");
  }
  std::string install = fs::absolute(dir).lexically_normal().string();
  if (install.size() > 1 && install.back() == '/') install.pop_back();
  // The local folder always ends in a slash, unlike install above: "out" under /srv becomes
  // "/srv/out/".
  std::string local = fs::absolute(pos[0]).lexically_normal().string();
  if (local.back() != '/') local += '/';

  // Collects the messages of the classes instead of showing them, so the run never waits for an
  // operator and last_message can still tell why it failed.
  ui::ScriptedUi quiet;
  App app(quiet, install);
  ftp f(app.qb());
  if (host.empty()) {
    DodnFtp d;
    if (!read_dodn_ftp(install, &d)) {
      out << "chyba: v instalaci " << install << " není nastaven FTP server (DODN)\n";
      return 1;
    }
    f.xx_NAZEV_FTP = d.server;
    // A user given on the command line takes precedence over the table's. The stored password
    // still applies unless --password-file replaces it below; with --host it can come from that
    // file only.
    f.xx_JMENO_FTP = user.empty() ? d.user : user;
    f.xx_HESLO_FTP = d.password;
  } else {
    f.xx_NAZEV_FTP = host;
    f.xx_JMENO_FTP = user;
  }
  if (!password_file.empty() && !read_password_file(password_file, &f.xx_HESLO_FTP))
    return usage("cannot read the password file");
  f.port = port;
  f.tls = tls;
  f.ca_file = ca_file;
  f.xx_MASKA = mask;
  f.xx_SMAZ_PO_KOPIROVANI = del;
  // Rows are printed as the transfer reports them. Those bearing the kPicTransfer picture are left
  // out, so the output holds the other rows alone.
  f.on_row = [&out](const fmftp::Row& r) {
    if (r.picture != kPicTransfer) out << r.text << "\n";
  };
  if (!f.otevri_ftp()) {
    out << "chyba: " << one_line(last_message(quiet, "spojení se nepodařilo")) << "\n";
    return 1;
  }
  bool ok;
  if (put) {
    // Source and target swap with the direction: the local folder is the source of put and the
    // target of get.
    f.xx_ZDROJOVY_ADRESAR = local;
    f.xx_CILOVY_ADRESAR = pos[1];
    ok = f.adresar_na_ftp(true, false);
    f.zavri_ftp();
  } else {
    f.xx_ZDROJOVY_ADRESAR = pos[1];
    f.xx_CILOVY_ADRESAR = local;
    f.llBezChybovychVypisu = false;
    ok = f.adresar_z_ftp(true, true);
    // A failed get whose log has no rows printed nothing through on_row, so the last message is
    // given as the reason.
    if (!ok && f.log_window().rows().empty())
      out << "chyba: " << one_line(last_message(quiet, "adresář " + pos[1] + " nelze načíst")) << "\n";
  }
  // rfind with position 0 tests for the prefix only. Messages that begin so go to err, apart from
  // the rows on out.
  for (const std::string& m : quiet.messages())
    if (m.rfind("Chyba při", 0) == 0) err << one_line(m) << "\n";
  return ok ? 0 : 1;
}

}  // namespace ym

namespace ym {

namespace {

// "Odeslat chybový protokol": the installation's error log and error table
// to the address of its settings (asked for when it has none).
void send_error_log(QbProc& qb) {
  std::vector<std::string> files;
  for (const char* n : {"chyby.!!!", "chyby.dbf"}) {
    std::string p = qb.work_file(n);
    if (fs::is_regular_file(p)) files.push_back(p);
  }
  if (files.empty()) {
    qb.oznam("Chybový protokol v instalaci není.");
    return;
  }
  // The type is tested first, so a variable that is not text counts as no address and the operator
  // is asked. An empty answer ends the tool without sending.
  std::string to = qb.vars().type("nast_eml_prg") == 'C' ? trim_text(qb.vars().get_str("nast_eml_prg")) : "";
  if (to.empty()) to = trim_text(qb.ui().input_box("Adresa, na kterou se chybový protokol odešle:", qb.fmtext, ""));
  if (to.empty()) return;
  FM_MAIL m(qb);
  m.addr_to = to;
  m.subject = "Chybový protokol – " + qb.work_dir();
  m.text = "Chybový protokol instalace " + qb.work_dir() + "\r\n";
  for (const std::string& f : files) m.att_add(f);
  // The flag nezobrazovat decides whether the message goes out at once or is first shown as a
  // form.
  if (m.nezobrazovat) m.send();
  else m.show(qb.ui());
}

// "FTP": a file or folder of the installation (a backup archive) to the
// company's FTP server, or its remote folder down into a chosen one.
void ftp_dialog(QbProc& qb) {
  DodnFtp d;
  // The result is not needed: an installation without the table leaves d blank, and the dialog
  // opens with empty values to fill in.
  read_dodn_ftp(qb.work_dir(), &d);
  fm_nastav n;
  n.xx_NAZEV_FTP = d.server;
  n.xx_JMENO_FTP = d.user;
  n.xx_HESLO_FTP = d.password;
  // The boxes are bound to these two locals and the button handlers capture them by reference.
  // That holds because show_form is the last call of the function, so they live as long as the
  // form is shown.
  xb::Value remote = xb::Value::Char(d.folder);
  xb::Value tls = xb::Value::Logical(qb.vars().get_bool("ftp_tls", false));
  qb_form f("FTP", 500, 360);
  f.icon_file = qb.fmikona;
  n.add_to(f, 10, 10);
  // add_to brings settings that FTP does not use, and these are hidden. The pointer from find is
  // used unchecked, so each name listed must be one that add_to creates.
  for (const char* hidden : {"DMAIL", "l_DMAIL", "DSMTP", "l_DSMTP", "DWWW", "l_DWWW"}) f.find(hidden)->visible = false;
  qb_label(f, "l_slozka", "Složka na FTP serveru", 10, 215, 200, 20);
  ui::Control& rb = qb_tbox(f, "slozka", 214, 212, 260, 24);
  rb.binding = ui::Binding::To(&remote);
  ui::Control& tb = qb_checkbox(f, "tls", "Šifrované spojení (TLS)", 10, 244, 300, 20);
  tb.binding = ui::Binding::To(&tls);
  // Copies the settings at each click, not once at the start, and opens the connection. Every
  // transfer has an ftp object of its own, so nothing carries over from the one before.
  // verify_peer is the inverse of ftp_self_signed.
  auto session = [&](ftp& c) {
    c.xx_NAZEV_FTP = n.xx_NAZEV_FTP;
    c.xx_JMENO_FTP = n.xx_JMENO_FTP;
    c.xx_HESLO_FTP = n.xx_HESLO_FTP;
    c.xx_NE_MODEM = n.xx_NE_MODEM;
    c.tls = tls.logical();
    c.verify_peer = !qb.vars().get_bool("ftp_self_signed", false);
    c.ca_file = qb.vars().get_str("ftp_ca_file");
    return c.otevri_ftp();
  };
  auto upload = [&](const std::string& folder, const std::string& mask) {
    ftp c(qb);
    if (!session(c)) return;
    c.xx_ZDROJOVY_ADRESAR = folder;
    c.xx_CILOVY_ADRESAR = trim_text(remote.str);
    c.xx_MASKA = mask;
    c.adresar_na_ftp(false, false);
    c.zavri_ftp();
  };
  ui::Control& file = qb_commandbutton(f, "soubor", "Odeslat soubor", 10, 320, 110, 26);
  file.on_click = [&] {
    ui::FileRequest r;
    r.caption = "Soubor k odeslání";
    r.start = qb.work_dir();
    std::string p = qb.ui().pick_file(r);
    if (p.empty()) return;
    fs::path fp(p);
    // A single file is sent as its folder with its own name for the mask: "/inst/zaloha.zip" gives
    // the folder "/inst/" and the mask "zaloha.zip".
    upload(fp.parent_path().string() + "/", fp.filename().string());
  };
  ui::Control& folder = qb_commandbutton(f, "slozku", "Odeslat složku", 126, 320, 110, 26);
  folder.on_click = [&] {
    std::string p = qb.ui().pick_folder("Složka k odeslání", "FTP", qb.work_dir());
    if (!p.empty()) upload(p, "*.*");
  };
  ui::Control& down = qb_commandbutton(f, "stahnout", "Stáhnout", 242, 320, 110, 26);
  down.on_click = [&] {
    // An empty path means that no folder was chosen, and the handler returns before a connection
    // is opened.
    std::string p = qb.ui().pick_folder("Složka, do které se soubory stáhnou", "FTP", qb.work_dir());
    if (p.empty()) return;
    ftp c(qb);
    if (!session(c)) return;
    c.xx_ZDROJOVY_ADRESAR = trim_text(remote.str);
    c.xx_CILOVY_ADRESAR = p;
    c.adresar_z_ftp(false, false);
  };
  qb_konec(f, "konec", 400, 320, 90, 26);
  qb.ui().show_form(f);
}

}  // namespace

void register_www_tools() {
  // Later calls do nothing; without the flag each would add both entries to the toolbox again.
  static bool done = false;
  if (done) return;
  done = true;
  add_tool("Odeslat chybový protokol", send_error_log);
  add_tool("FTP", ftp_dialog);
}

}  // namespace ym
