// FTP of the mail library `qb_www`: the class `ftp` moves files between a
// local folder and a folder on an FTP server through libcurl (plain FTP or
// explicit FTPS, passive mode), the log window `fmftp` shows one line per
// file with a picture of its outcome, `qb_status` is its status bar, and
// `fm_nastav` adds the mail and FTP settings fields to a host's form.
//
// Remote paths are relative to the login folder unless they start with
// "/"; libcurl is told not to change folders (each command names the whole
// path), so one session serves every call. A downloaded file's remote name
// is used only when it is a plain file name (no folder part, "..", drive
// letter or control character); others are refused, logged and skipped, so
// nothing is written outside the target folder. A download is written
// beside its target and renamed over it once complete.
//
// The password is handed to libcurl in memory only; no log line, message or
// result text carries it.
//
// Threads: one thread at a time; transfers block the caller.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/form.h"

namespace ui {
class Ui;
}

namespace qb_class {

class QbProc;

// Pictures of the outcome of a file.
constexpr const char* kPicTransfer = "STAHOVANI.GIF";
constexpr const char* kPicOk = "ANO.BMP";
constexpr const char* kPicFailed = "NE.GIF";

// The status bar: 1 to 3 disabled text boxes side by side, the first the
// widest, and a corner picture.
class qb_status {
 public:
  explicit qb_status(int sections = 3) : xx_pocet_oddilu(sections), texts_(3) {}
  int xx_pocet_oddilu;
  // The picture at the left of section 1 ("" none).
  std::string xx_obrazek;
  // Section 1 with a picture: seven blanks, then the trimmed text (room for
  // the picture); otherwise the trimmed text.
  void zapis(int section, const std::string& text);
  const std::string& text(int section) const { return texts_[size_t(section - 1)]; }
  // Adds the controls (named name + "_1" ... and name + "_obr") to a form.
  void add_to(ui::Form& f, const std::string& name, int left, int top, int width);
  // The form is gone: texts are kept, nothing is refreshed.
  void detach() { form_ = nullptr; }

 private:
  std::vector<std::string> texts_;
  ui::Form* form_ = nullptr;
};

// The log window.
class fmftp {
 public:
  static constexpr const char* kCaption = "Odeslání dat na FTP / Stažení dat z FTP";
  struct Row {
    std::string text, picture;
  };
  fmftp();
  // A new row, or (xx_NOVY false, with rows there) the last one replaced;
  // the row is selected and its text goes to status section 1.
  void zapis(bool xx_NOVY, const std::string& xx_TEXT, const std::string& xx_OBRAZEK);
  const std::vector<Row>& rows() const { return rows_; }
  qb_status status{2};
  // Shows the window modally until the operator closes it.
  void show(ui::Ui& ui);
  // Called with each row written (the command line prints them).
  std::function<void(const Row&)> on_row;

 private:
  std::vector<Row> rows_;
};

class ftp {
 public:
  explicit ftp(QbProc& qb);
  ~ftp();
  ftp(const ftp&) = delete;
  ftp& operator=(const ftp&) = delete;

  std::string xx_NAZEV_FTP;  // server, "HOST" or "HOST:PORT"
  std::string xx_JMENO_FTP;
  std::string xx_HESLO_FTP;
  bool xx_NE_MODEM = false;  // kept for the settings; nothing is dialled
  std::string xx_ZDROJOVY_ADRESAR;
  std::string xx_CILOVY_ADRESAR;
  std::string xx_MASKA = "*.*";
  bool xx_SMAZ_PO_KOPIROVANI = false;
  bool llBezChybovychVypisu = false;
  int lnCelkovyPocetSouboru = 0;
  int lnPocetStazenychSouboru = 0;
  std::string lcVysledekPrenosu;
  std::string lcLastErrorText;

  // The connection beyond the server's name: port (21 unless the server
  // names one), explicit TLS, certificate verification.
  int port = 21;
  bool tls = false;
  bool verify_peer = true;
  std::string ca_file;

  bool otevri_ftp();
  bool zavri_ftp();
  bool soubor_na_ftp(const std::string& xx_SOUBOR);
  bool soubor_z_ftp(const std::string& xx_SOUBOR, bool llBezVypisuChybovehoHlaseni = false);
  bool adresar_na_ftp(bool llAutomatickeZavreni = false, bool llPrevodNaUpperCase = false);
  // False when it cannot start or any file failed.
  bool adresar_z_ftp(bool llBez_Vypisu = false, bool llAutomatickeZavreni = false);
  bool zmena_ftp_adresare(const std::string& xx_ADRESAR);
  bool is_open() const { return bool(xx_FTP); }

  // Called with each row the log window gets (the command line prints them).
  std::function<void(const fmftp::Row&)> on_row;
  // The log window of the last folder transfer.
  fmftp& log_window() { return log_; }
  // The number of failed files of the last folder transfer.
  int errors() const { return errors_; }
  // The remote names of the current remote folder matching the mask; false
  // when it cannot be listed.
  bool list(const std::string& mask, std::vector<std::string>* names);
  // Whether the remote name may become a local file name.
  static bool plain_file_name(const std::string& name);

 private:
  struct Session;
  bool quiet() const { return llBezChybovychVypisu; }
  void box(const std::string& text, const std::string& caption);
  std::string url(const std::string& remote_path, bool dir) const;
  std::string remote(const std::string& folder, const std::string& name) const;
  std::string local(const std::string& folder, const std::string& name) const;
  bool perform(std::string* error);
  // Uploads the local file as target folder + remote_name.
  bool upload_as(const std::string& local_path, const std::string& remote_name, std::string* error);

  QbProc& qb_;
  std::unique_ptr<Session> xx_FTP;
  std::string cwd_;  // the remote current folder
  fmftp log_;
  int errors_ = 0;
  bool quiet_download_ = false;
};

// The settings fields of mail and FTP for a host's settings form.
struct fm_nastav {
  std::string DMAIL, DSMTP, DWWW;  // the company settings' fields
  std::string xx_NAZEV_FTP, xx_JMENO_FTP, xx_HESLO_FTP;
  bool xx_NE_MODEM = false;
  // Adds the labels and boxes (named after what they edit) to f.
  void add_to(ui::Form& f, int left, int top);
};

}  // namespace qb_class
