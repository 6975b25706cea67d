// E-mail of the framework (mail library `qb_www` and the dialog FM_MAIL of
// the application object's library).
//
// Two ways stand behind the family's three:
//   desktop  the desktop's mail program (xdg-email) shows the message with
//            its attachments; the operator sends it there. The "Outlook" and
//            "MAPI" ways of FM_MAIL, posta and posta1 go here.
//   SMTP     libcurl sends it at once: server and port, STARTTLS or
//            implicit TLS, login, a MIME message with UTF-8 subject, body and
//            attachment names. `mail` goes here, and FM_MAIL's "MAPI" way
//            when SMTP settings are defined (smtp_settings_from_vars).
//
// MAIL.CFG (working folder) keeps the choice: MAIL=OUTLOOK shows the message
// in the desktop's mail program before sending, MAIL=MAPI sends through SMTP
// at once where SMTP settings exist (else the mail program as well);
// ZOBRAZOVAT=OFF lets callers send without showing FM_MAIL.
//
// Secrets: the SMTP password is handed to libcurl in memory; it is never put
// in a message, a log, an argument or a file of ours. TLS certificates are
// verified unless a setting allows a self-signed one.
//
// Threads: one thread at a time; sending blocks the caller.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/memvars.h"
#include "qb_class/app.h"

namespace ui {
class Ui;
}

namespace qb_class {

class QbProc;

// --- MAIL.CFG ---------------------------------------------------------------

struct MailCfg {
  bool outlook = false;       // "MAIL=OUTLOOK"
  bool nezobrazovat = false;  // "ZOBRAZOVAT=OFF"
};
// The readers' rule over the file's bytes: the first 512, blanks removed,
// upper case.
MailCfg parse_mail_cfg(const std::string& bytes);
// The file in folder (native), found without regard to case; defaults when
// missing or unreadable.
MailCfg read_mail_cfg(const std::string& folder);
// The two lines with CR LF, as FM_MAIL writes them.
std::string mail_cfg_text(const MailCfg& c);
// Deletes the folder's MAIL.CFG when there is one and writes it anew.
bool write_mail_cfg(const std::string& folder, const MailCfg& c);

// --- The message and the ways -----------------------------------------------

struct MailMessage {
  std::string from, to, cc, subject, body;  // UTF-8
  std::vector<std::string> attachments;      // native paths
};

enum class SmtpTls { kNone, kStartTls, kImplicit };

struct SmtpSettings {
  std::string host;
  int port = 0;  // 0: 465 with implicit TLS, else 25
  SmtpTls tls = SmtpTls::kStartTls;
  std::string user;
  std::string password;      // in memory only
  bool verify_peer = true;   // false allows a self-signed certificate
  std::string ca_file;       // extra trusted certificate (PEM); "" the system's
  long timeout_seconds = 60;
};
// "starttls", "implicit", "none"; false for another text.
bool parse_smtp_tls(const std::string& text, SmtpTls* out);
// "HOST" or "HOST:PORT"; false when the port is not a number in 1..65535.
bool parse_host_port(const std::string& text, std::string* host, int* port);

// Sends through SMTP. False with the reason in *error (no secret in it).
bool smtp_send(const SmtpSettings& s, const MailMessage& m, std::string* error);

// The SMTP settings the application defines: `smtp_server` ("HOST[:PORT]",
// text), `smtp_tls` ("starttls", "implicit", "none"), `smtp_user`,
// `smtp_password_file` (a file whose first line is the password),
// `smtp_ca_file`, `smtp_self_signed` (logical). False when `smtp_server` is
// not a non-empty text.
bool smtp_settings_from_vars(const xb::VarRegistry& vars, SmtpSettings* out);
// The first line of a password file; false when it cannot be read.
bool read_password_file(const std::string& path, std::string* out);

// The desktop's mail program: xdg-email with the addresses, subject, body
// and attachments as separate arguments (no shell). True when it started
// and finished with success.
bool desktop_mail(const MailMessage& m, std::string* error);
// The program started by desktop_mail ("xdg-email"); tests replace it.
std::string& desktop_mail_program();

// --- FM_MAIL ------------------------------------------------------------------

class FM_MAIL : public FormObject {
 public:
  static constexpr const char* kCaption = "Odeslání souboru e-mailem";
  // Reads MAIL.CFG of qb's working folder.
  explicit FM_MAIL(QbProc& qb);
  std::string class_name() const override { return "FM_MAIL"; }

  std::string addr_to, addr_cc, subject, text;
  std::vector<std::string> att_files;
  int att_count = 0;
  std::string zobr_files;
  bool outlook = false;
  bool nezobrazovat = false;

  void att_add(const std::string& path);
  // Outlook way (the mail program) when `outlook`, else the MAPI way (SMTP
  // with SMTP settings, else the mail program). False when the message was
  // not handed over; the operator has been told.
  bool send();
  // The dialog, modal; returns when closed.
  void show(ui::Ui& ui) override;

  // What the last send() did: "desktop" or "smtp" ("" none yet).
  std::string last_way;

 private:
  QbProc& qb_;
};

// --- posta, posta1 --------------------------------------------------------------

// The two ways without a dialog; posta shows the message in the mail
// program, posta1 sends it (through SMTP with SMTP settings, else it too
// hands it to the mail program).
class posta {
 public:
  explicit posta(QbProc& qb, bool shows = true);
  void new_();
  void att_add(const std::string& name);
  bool send();
  // The attachment's path: the name trimmed, or att_path, one backslash
  // and the name (as a native path for the mail program).
  std::string attachment_path(const std::string& name) const;

  std::string from, to, cc, subject, body, att_path;
  std::vector<std::string> attachments;
  int att_nr = 0;
  bool outlook = false;

 protected:
  QbProc& qb_;
  bool shows_;
};
class posta1 : public posta {
 public:
  explicit posta1(QbProc& qb) : posta(qb, false) {}
};

// --- mail -----------------------------------------------------------------------

class mail {
 public:
  explicit mail(QbProc& qb) : qb_(qb) {}
  std::string xx_ADRESAT, xx_KOPIE, xx_PREDMET, xx_TELO, xx_MAIL_ODESILATELE;
  std::vector<std::string> xx_PRILOHY;
  std::string xx_SMTP;  // "HOST[:PORT]"
  // Port, TLS and login of the server when the application's SMTP settings
  // are not for xx_SMTP (by default STARTTLS without login).
  SmtpSettings smtp;

  // Through SMTP, or (no subject and no body) a new message to xx_adresa in
  // the mail program. True when handed over; the operator is told.
  bool odesli_mail(const std::string& xx_adresa = {}, const std::string& xx_predmet = {},
                   const std::string& xx_telo = {}, bool xx_zobraz_mail = false,
                   const std::vector<std::string>& xx_prilohy = {});
  // The reason of the last failure ("" after success).
  std::string last_error;

 private:
  QbProc& qb_;
};

// Registers FM_MAIL as a class created by name.
void register_mail_classes();

}  // namespace qb_class
