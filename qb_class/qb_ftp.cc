// FTP through libcurl, its log window and status bar (see qb_ftp.h).
#include "qb_class/qb_ftp.h"

#include <fnmatch.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/ui.h"
#include "qb_class/curl_api.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_mail.h"
#include "qb_class/qb_proc.h"

namespace fs = std::filesystem;

namespace qb_class {

namespace {

constexpr const char* kWarn = "Upozornění ... ";
constexpr const char* kWarn2 = "Upozornění ...";

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%6.2f", s);
  return buf;
}

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The family's "*.*" is every file; otherwise a shell pattern without regard
// to case.
bool mask_match(const std::string& mask, const std::string& name) {
  std::string m = trim_text(mask);
  // Read as a shell pattern, "*.*" would need a dot and miss a name such as "README", so it is
  // answered before fnmatch. A blank mask also lets every name through.
  if (m.empty() || m == "*.*" || m == "*") return true;
  return fnmatch(m.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

// A name as it may be shown: control characters as '?'.
std::string shown(const std::string& s) {
  std::string r = s;
  // The cast matters where char is signed: bytes from 0x80 up, the parts of UTF-8 letters, would
  // otherwise count as below 0x20 and become '?'. Callers also compare the result with the input
  // to learn whether a name holds control characters.
  for (char& c : r)
    if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
  return r;
}

// libcurl hands over n * m bytes without a terminating zero and takes the returned number as the
// bytes consumed; a smaller one ends the transfer with a write error.
size_t to_string_cb(char* p, size_t n, size_t m, void* ud) {
  static_cast<std::string*>(ud)->append(p, n * m);
  return n * m;
}
// fwrite counts whole items, so the product with n gives bytes. On a full disk the result is
// short, and perform then reports a failure.
size_t to_file_cb(char* p, size_t n, size_t m, void* ud) { return std::fwrite(p, n, m, static_cast<FILE*>(ud)) * n; }
size_t from_file_cb(char* p, size_t n, size_t m, void* ud) { return std::fread(p, n, m, static_cast<FILE*>(ud)) * n; }

}  // namespace

// --- qb_status ----------------------------------------------------------------

void qb_status::zapis(int section, const std::string& text) {
  // Sections count from 1, the vector from 0, and other numbers are ignored. The text is stored
  // even with no form attached, so add_to can show what was written before.
  if (section < 1 || section > 3) return;
  std::string t = trim_text(text);
  texts_[size_t(section - 1)] = section == 1 && !xx_obrazek.empty() ? "       " + t : t;
  if (form_) form_->refresh();
}

void qb_status::add_to(ui::Form& f, const std::string& name, int left, int top, int width) {
  form_ = &f;
  // One section takes all the room beside the 24 pixels kept for the corner picture; otherwise the
  // first takes half and the others share the rest. Width 548 leaves 524: three sections get 262,
  // 131 and 131.
  int n = std::clamp(xx_pocet_oddilu, 1, 3);
  int avail = width - 24;
  int first = n == 1 ? avail : avail / 2;
  int rest = n == 1 ? 0 : (avail - first) / (n - 1);
  int x = left;
  for (int i = 1; i <= n; ++i) {
    int w = i == 1 ? first : rest;
    ui::Control& c = qb_tbox(f, name + "_" + std::to_string(i), x, top, w, 22);
    c.enabled = false;
    // The box reads texts_ through this object, which must therefore stay at its address while the
    // form is in use. The empty setter keeps the control from changing the text.
    c.binding = {[this, i] { return xb::Value::Char(texts_[size_t(i - 1)]); }, [](const xb::Value&) {}};
    x += w;
  }
  if (!xx_obrazek.empty()) qb_image(f, name + "_obr", xx_obrazek, left + 2, top + 3, 16, 16);
  qb_image(f, name + "_roh", "", left + width - 20, top + 2, 18, 18);
}

// --- fmftp ------------------------------------------------------------------------

fmftp::fmftp() { status.xx_obrazek = "WEBSERVICE.GIF"; }

void fmftp::zapis(bool xx_NOVY, const std::string& xx_TEXT, const std::string& xx_OBRAZEK) {
  // Replacing is a removal followed by the usual append, so with no rows yet it simply adds one. A
  // folder transfer writes a row at the start of a file and replaces it with the outcome, so
  // on_row is called twice for that file.
  if (!xx_NOVY && !rows_.empty()) rows_.pop_back();
  rows_.push_back({xx_TEXT, xx_OBRAZEK});
  status.zapis(1, xx_TEXT);
  if (on_row) on_row(rows_.back());
}

void fmftp::show(ui::Ui& ui) {
  qb_form f(kCaption, 560, 360);
  ui::Control& l = qb_listbox(f, "seznam", {}, 6, 6, 548, 310);
  for (const Row& r : rows_) {
    l.items.push_back(r.text);
    l.item_pictures.push_back(r.picture);
  }
  l.own = xb::Value::Number(double(rows_.size()), 0);
  status.add_to(f, "status", 6, 326, 548);
  // status points to the local form f. It has to be detached on both ways out, or a later zapis
  // would refresh a form that no longer exists.
  try {
    ui.show_form(f);
  } catch (...) {
    status.detach();
    throw;
  }
  status.detach();
}

// --- ftp --------------------------------------------------------------------------

struct ftp::Session {
  // Owns the libcurl handle: destroying the Session closes its connection, so resetting xx_FTP is
  // enough to hang up. c stays null when the library or a handle could not be had.
  CURL* c = nullptr;
  ~Session() {
    if (c) curl().easy_cleanup(c);
  }
};

ftp::ftp(QbProc& qb) : qb_(qb) {}
// Defined here because unique_ptr needs the complete Session to destroy it, and the header only
// declares that type.
ftp::~ftp() = default;

void ftp::box(const std::string& text, const std::string& caption) {
  qb_.ui().message_box(text, ui::kBoxOk + ui::kIconStop, caption, qb_.fmikona);
}

bool ftp::plain_file_name(const std::string& name) {
  // A letter followed by a colon, as in "C:X", is refused like the folder names and slashes. Dots
  // inside a name pass, so "A..B" is accepted.
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha((unsigned char)name[0])) return false;
  return true;
}

std::string ftp::remote(const std::string& folder, const std::string& name) const {
  // "DATA\IN" with "A.TXT" gives "DATA/IN/A.TXT". An empty folder adds no slash, since a leading
  // one would turn a path relative to the login folder into an absolute one.
  std::string f = folder;
  for (char& c : f)
    if (c == '\\') c = '/';
  if (!f.empty() && f.back() != '/' && !name.empty()) f += '/';
  return f + name;
}

std::string ftp::local(const std::string& folder, const std::string& name) const {
  std::string base = trim_text(folder).empty() ? qb_.work_dir() : resolve_in(qb_.work_dir(), folder);
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + name;
}

std::string ftp::url(const std::string& remote_path, bool dir) const {
  std::string host = trim_text(xx_NAZEV_FTP);
  int p = port;
  std::string h;
  int hp = 0;
  if (parse_host_port(host, &h, &hp)) {
    host = h;
    if (hp) p = hp;
  }
  std::string u = "ftp://" + host + ":" + std::to_string(p) + "/";
  std::string path = remote_path;
  if (!path.empty() && path[0] == '/') {
    // The slash after the host only separates it from the path, so an absolute path needs its own
    // first slash encoded. The folder "/DATA" becomes "%2FDATA/" after that separator, while
    // "DATA" becomes "DATA/".
    u += "%2F";
    path.erase(0, 1);
  }
  size_t start = 0;
  // Segments are escaped one by one, so a '#' or '?' stays part of a name while the slashes remain
  // separators. Empty segments are skipped: "A//B" becomes "A/B".
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!seg.empty()) {
      char* e = curl().easy_escape(nullptr, seg.c_str(), int(seg.size()));
      u += e;
      curl().free(e);
      if (slash != std::string::npos) u += "/";
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (dir && u.back() != '/') u += "/";
  return u;
}

bool ftp::perform(std::string* error) {
  CURL* c = xx_FTP->c;
  char errbuf[CURL_ERROR_SIZE] = {0};
  // libcurl keeps the pointer to this local array, so it is taken back right after the transfer; a
  // later call would otherwise write into memory that is gone.
  curl().easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl().easy_perform(c);
  curl().easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  if (rc == CURLE_OK) return true;
  long reply = 0;
  curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
  // The server's reply code is preferred, and libcurl's own code stands in when no reply came. A
  // file the server refuses with 550 thus gives "550 " and the detail text.
  if (error) *error = std::to_string(reply ? reply : long(rc)) + " " + (errbuf[0] ? errbuf : curl().easy_strerror(rc));
  return false;
}

bool ftp::otevri_ftp() {
  if (trim_text(xx_NAZEV_FTP).empty() || trim_text(xx_JMENO_FTP).empty() || xx_HESLO_FTP.empty()) {
    if (!quiet()) box("Není zadáno jméno, název, nebo heslo pro připojení FTP !!!", kWarn);
    return false;
  }
  auto s = std::make_unique<Session>();
  if (const CurlApi* lib = load_curl()) s->c = lib->easy_init();
  if (!s->c) {
    if (!quiet()) box("Nepodařilo se vytvořit objekt libcurl !!!", kWarn);
    return false;
  }
  qb_.ui().status("Navazuji spojení s FTP serverem ... ");
  CURL* c = s->c;
  curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  curl().easy_setopt(c, CURLOPT_FTP_RESPONSE_TIMEOUT, 60L);
  curl().easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
  curl().easy_setopt(c, CURLOPT_USERNAME, trim_text(xx_JMENO_FTP).c_str());
  curl().easy_setopt(c, CURLOPT_PASSWORD, xx_HESLO_FTP.c_str());
  if (tls) {
    curl().easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    // Servers that cannot resume a TLS 1.3 session on the data channel
    // drop it; a full handshake per data connection always works.
    curl().easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  }
  // The first option checks who signed the certificate, the second, with the value 2, that it
  // names this host. Both follow verify_peer, so they are switched off together.
  curl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, verify_peer ? 1L : 0L);
  curl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, verify_peer ? 2L : 0L);
  if (!ca_file.empty()) curl().easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  // Connect and log in: the login folder without a transfer.
  std::string u = url("", true);
  curl().easy_setopt(c, CURLOPT_URL, u.c_str());
  curl().easy_setopt(c, CURLOPT_NOBODY, 1L);
  // perform works on xx_FTP, so the session is installed before the first attempt and dropped
  // again if that fails. A session still open from before is closed by this assignment.
  xx_FTP = std::move(s);
  std::string error;
  bool ok = perform(&error);
  curl().easy_setopt(c, CURLOPT_NOBODY, 0L);
  if (!ok) {
    qb_.ui().status("Spojení s FTP serverem se nepodařilo provést ... ");
    if (!quiet()) {
      box("Nepodařilo se provést spojení s FTP serverem !!!", kWarn);
      box(error, kWarn2);
    }
    xx_FTP.reset();
    qb_.ui().status("");
    return false;
  }
  cwd_.clear();
  qb_.ui().status("Spojení s FTP serverem bylo úspěšně provedeno ... ");
  return true;
}

bool ftp::zavri_ftp() {
  qb_.ui().status("Ukončení spojení s FTP serverem ... ");
  xx_FTP.reset();
  qb_.ui().status("");
  return true;
}

bool ftp::list(const std::string& mask, std::vector<std::string>* names) {
  if (!xx_FTP) return false;
  CURL* c = xx_FTP->c;
  std::string body;
  std::string u = url(cwd_, true);
  curl().easy_setopt(c, CURLOPT_URL, u.c_str());
  // Asks for bare names instead of a long listing, whose layout differs between servers. It is
  // switched off again below because all transfers of the session share the handle.
  curl().easy_setopt(c, CURLOPT_DIRLISTONLY, 1L);
  curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, to_string_cb);
  curl().easy_setopt(c, CURLOPT_WRITEDATA, &body);
  bool ok = perform(nullptr);
  curl().easy_setopt(c, CURLOPT_DIRLISTONLY, 0L);
  if (!ok) return false;
  names->clear();
  // With cwd_ "DATA" the prefix is "DATA/", and a line "DATA/A.TXT" is cut to "A.TXT" before the
  // mask is applied.
  std::string prefix = cwd_;
  for (char& ch : prefix)
    if (ch == '\\') ch = '/';
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  size_t start = 0;
  while (start < body.size()) {
    size_t nl = body.find('\n', start);
    std::string line = body.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // The split is at the line feed, so the carriage return before it is dropped here; left on the
    // name, it would make plain_file_name refuse the file.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Some servers answer with the folder in front of each name.
    if (!prefix.empty() && line.rfind(prefix, 0) == 0 && line.size() > prefix.size()) line.erase(0, prefix.size());
    if (!line.empty() && mask_match(mask, line)) names->push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return true;
}

bool ftp::zmena_ftp_adresare(const std::string& xx_ADRESAR) {
  // A folder with a control character could smuggle a command into the
  // session (the delete names the whole path).
  if (!xx_FTP || shown(xx_ADRESAR) != xx_ADRESAR) return false;
  // The new folder replaces the current one instead of being joined to it, so it counts from the
  // login folder. list reads cwd_, hence the trial value is set first and the old one restored
  // when the listing fails.
  std::string before = cwd_;
  cwd_ = remote(xx_ADRESAR, "");
  std::vector<std::string> names;
  if (list("*", &names)) return true;
  cwd_ = before;
  return false;
}

bool ftp::upload_as(const std::string& path, const std::string& remote_name, std::string* error) {
  if (!xx_FTP) {
    *error = "není spojení";
    return false;
  }
  if (shown(remote_name) != remote_name || shown(xx_CILOVY_ADRESAR) != xx_CILOVY_ADRESAR) {
    *error = "nepřípustný název souboru";
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "soubor nelze otevřít";
    return false;
  }
  CURL* c = xx_FTP->c;
  std::string u = url(remote(xx_CILOVY_ADRESAR, remote_name), false);
  std::error_code ec;
  curl().easy_setopt(c, CURLOPT_URL, u.c_str());
  curl().easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl().easy_setopt(c, CURLOPT_READFUNCTION, from_file_cb);
  curl().easy_setopt(c, CURLOPT_READDATA, f);
  // If the size cannot be read, file_size yields the largest unsigned value, which becomes -1 here
  // and tells libcurl that the size is unknown.
  curl().easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(fs::file_size(path, ec)));
  bool ok = perform(error);
  // Later listings and downloads use the same handle, so upload mode is switched off and the
  // pointer to f removed before f is closed.
  curl().easy_setopt(c, CURLOPT_UPLOAD, 0L);
  curl().easy_setopt(c, CURLOPT_READDATA, nullptr);
  curl().easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(-1));
  std::fclose(f);
  return ok;
}

bool ftp::soubor_na_ftp(const std::string& xx_SOUBOR) {
  std::string name = trim_text(xx_SOUBOR);
  std::string error;
  // For an upload xx_ZDROJOVY_ADRESAR is the local folder and xx_CILOVY_ADRESAR the remote one;
  // for a folder download the roles are swapped.
  bool ok = upload_as(local(xx_ZDROJOVY_ADRESAR, name), name, &error);
  if (!ok && !quiet()) box("Chyba při odesílání souboru: " + name + "\r\r" + error, kWarn2);
  return ok;
}

bool ftp::soubor_z_ftp(const std::string& xx_SOUBOR, bool llBezVypisuChybovehoHlaseni) {
  lcLastErrorText.clear();
  std::string name = trim_text(xx_SOUBOR);
  std::string error = "není spojení";
  bool ok = false;
  if (!plain_file_name(name)) {
    error = "nepřípustný název souboru";
  } else if (xx_FTP) {
    std::string target = local(xx_CILOVY_ADRESAR, name);
    // For the target "/W/A.TXT" this is "/W/.A.TXT.part". In the same folder a rename needs no
    // copying, and an existing target stays as it was until the transfer has succeeded.
    std::string part = fs::path(target).parent_path().string() + "/." + name + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) {
      error = "soubor nelze vytvořit";
    } else {
      CURL* c = xx_FTP->c;
      // The remote folder is cwd_, not xx_ZDROJOVY_ADRESAR, so a caller fetching a single file
      // chooses the folder with zmena_ftp_adresare first.
      std::string u = url(remote(cwd_, name), false);
      curl().easy_setopt(c, CURLOPT_URL, u.c_str());
      curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, to_file_cb);
      curl().easy_setopt(c, CURLOPT_WRITEDATA, f);
      ok = perform(&error);
      // fclose writes out the last buffered bytes and can fail where the earlier writes did not;
      // such a file must not replace the target.
      bool closed = std::fclose(f) == 0;
      std::error_code ec;
      if (ok && closed) fs::rename(part, target, ec);
      if (!ok || !closed || ec) {
        if (ok) error = "soubor nelze zapsat";
        ok = false;
        fs::remove(part, ec);
      }
      if (ok) {
        if (!fs::exists(target, ec)) return false;
        if (xx_SMAZ_PO_KOPIROVANI) {
          // The delete travels as an extra command on a request for the login folder, with NOBODY
          // so that nothing is listed. The list q must live until perform returns. From here on
          // the method's result is that of the delete.
          curl_slist* q = curl().slist_append(nullptr, ("DELE " + remote(cwd_, name)).c_str());
          std::string root = url("", true);
          curl().easy_setopt(c, CURLOPT_URL, root.c_str());
          curl().easy_setopt(c, CURLOPT_QUOTE, q);
          curl().easy_setopt(c, CURLOPT_NOBODY, 1L);
          bool deleted = perform(&error);
          curl().easy_setopt(c, CURLOPT_QUOTE, nullptr);
          curl().easy_setopt(c, CURLOPT_NOBODY, 0L);
          curl().slist_free_all(q);
          return deleted;
        }
        return true;
      }
    }
  }
  lcLastErrorText = "Chyba při stažení souboru: " + shown(name) + "\r\r" + error;
  if (!llBezVypisuChybovehoHlaseni && !quiet() && !quiet_download_) box(lcLastErrorText, kWarn2);
  return false;
}

bool ftp::adresar_na_ftp(bool llAutomatickeZavreni, bool llPrevodNaUpperCase) {
  std::vector<std::string> files;
  std::string folder = trim_text(xx_ZDROJOVY_ADRESAR).empty() ? qb_.work_dir()
                                                               : resolve_in(qb_.work_dir(), xx_ZDROJOVY_ADRESAR);
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    std::string n = e.path().filename().string();
    if (e.is_regular_file(ec) && mask_match(xx_MASKA, n)) files.push_back(n);
  }
  std::sort(files.begin(), files.end());
  // The fresh log has no rows and no callback, so on_row must be handed over after the assignment,
  // not before.
  log_ = fmftp{};
  log_.on_row = on_row;
  errors_ = 0;
  lcVysledekPrenosu.clear();
  qb_.ui().progress_begin(fmftp::kCaption);
  auto total = std::chrono::steady_clock::now();
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& n = files[i];
    auto t = std::chrono::steady_clock::now();
    log_.zapis(true, "Odesílání souboru " + n + " ...", kPicTransfer);
    qb_.ui().progress(100.0 * double(i) / double(files.size()), "Odesílání souboru " + n + " ...");
    std::string remote_name = llPrevodNaUpperCase ? upper_text(n) : n;
    std::string error;
    bool ok = upload_as(local(xx_ZDROJOVY_ADRESAR, n), remote_name, &error);
    if (!ok && !quiet()) box("Chyba při odesílání souboru: " + n + "\r\r" + error, kWarn2);
    std::string text = ok ? "Soubor " + n + " byl odeslán na FTP server..."
                          : "Soubor " + n + " se nepodařilo na FTP server odeslat ...";
    if (!ok) ++errors_;
    log_.zapis(false, text, ok ? kPicOk : kPicFailed);
    lcVysledekPrenosu += text + "\r\n";
    log_.status.zapis(2, "Čas: " + seconds_text(since(t)));
  }
  qb_.ui().progress_end();
  log_.status.zapis(1, errors_ ? "Během odesílání došlo k " + std::to_string(errors_) + " chybám."
                               : "Odesílání dat bylo dokončeno.");
  log_.status.zapis(2, "Čas: " + seconds_text(since(total)));
  if (!(llAutomatickeZavreni && errors_ == 0)) log_.show(qb_.ui());
  return errors_ == 0;
}

bool ftp::adresar_z_ftp(bool llBez_Vypisu, bool llAutomatickeZavreni) {
  bool silent = llBez_Vypisu || quiet();
  std::string folder = trim_text(xx_ZDROJOVY_ADRESAR);
  // A blank folder means the current remote folder. A folder that was found stays current after
  // the run, for later calls in the same session.
  if (!folder.empty() && !zmena_ftp_adresare(folder)) {
    if (!silent) box("Adresář " + folder + " nebyl na FTP serveru nalezen. Data nebudou stažena!", kWarn);
    return false;
  }
  std::string mask = trim_text(xx_MASKA).empty() ? "*.*" : trim_text(xx_MASKA);
  lnCelkovyPocetSouboru = 0;
  lnPocetStazenychSouboru = 0;
  lcVysledekPrenosu.clear();
  std::vector<std::string> names;
  // A listing without a matching name is treated like a failed one. These early exits leave the
  // session open, unlike a finished run.
  if (!list(mask, &names) || names.empty()) {
    if (!silent)
      box("Nepodařilo se načíst adresář " + folder + " z FTP serveru, nebo je adresář prázdný. Data nebudou stažena!",
          kWarn);
    return false;
  }
  log_ = fmftp{};
  log_.on_row = on_row;
  errors_ = 0;
  lnCelkovyPocetSouboru = int(names.size());
  qb_.ui().progress_begin(fmftp::kCaption);
  auto total = std::chrono::steady_clock::now();
  // soubor_z_ftp is called below without its second argument, and this flag silences its boxes
  // instead. It has to be cleared after the loop, or later single downloads would stay silent too.
  quiet_download_ = llBez_Vypisu;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    if (n == "." || n == "..") continue;
    std::string sn = shown(n);
    auto t = std::chrono::steady_clock::now();
    bool ok = false;
    if (!plain_file_name(n)) {
      log_.zapis(true, "Soubor " + sn + " má nepřípustný název, nebyl stažen", kPicFailed);
      lcVysledekPrenosu += "Soubor " + sn + " má nepřípustný název, nebyl stažen\r\n";
      ++errors_;
      continue;
    }
    log_.zapis(true, "Stahování souboru " + sn + " ...", kPicTransfer);
    qb_.ui().progress(100.0 * double(i) / double(names.size()), "Stahování souboru " + sn + " ...");
    ok = soubor_z_ftp(n);
    if (ok) {
      ++lnPocetStazenychSouboru;
      log_.zapis(false, "Soubor " + sn + " byl stažen z FTP serveru ...", kPicOk);
      lcVysledekPrenosu += "Soubor " + sn + " byl stažen z FTP serveru\r\n";
    } else {
      ++errors_;
      log_.zapis(false, "Soubor " + sn + " se nepodařilo z FTP serveru stáhnout ...", kPicFailed);
      lcVysledekPrenosu += "Soubor " + sn + " se nepodařilo z FTP serveru stáhnout\r\n";
    }
    log_.status.zapis(2, "Čas: " + seconds_text(since(t)));
  }
  quiet_download_ = false;
  qb_.ui().progress_end();
  log_.status.zapis(1, errors_ ? "Během stahování došlo k " + std::to_string(errors_) + " chybám."
                               : "Stažení dat bylo dokončeno.");
  log_.status.zapis(2, "Čas: " + seconds_text(since(total)));
  // The session ends before the modal window opens, so no connection is held while the operator
  // reads the log. The next transfer needs otevri_ftp first.
  zavri_ftp();
  if (!(llAutomatickeZavreni && errors_ == 0)) log_.show(qb_.ui());
  return errors_ == 0;
}

// --- fm_nastav ----------------------------------------------------------------------

void fm_nastav::add_to(ui::Form& f, int left, int top) {
  // Rows are 28 pixels apart, so row 4 lies at top + 112; row 5 belongs to the check box below.
  // The binding writes through v straight into the member, so this object must outlive the form's
  // use of it. The control is returned so that the password box can be masked.
  auto text_field = [&](const char* name, const char* caption, std::string* v, int max, int row) {
    qb_label(f, std::string("l_") + name, caption, left, top + row * 28 + 3, 200, 20);
    ui::Control& b = qb_tbox(f, name, left + 204, top + row * 28, 260, 24);
    b.max_length = max;
    b.binding = {[v] { return xb::Value::Char(*v); }, [v](const xb::Value& x) { *v = x.str; }};
    return &b;
  };
  text_field("DMAIL", "Mailová adresa pro odpovědi", &DMAIL, 30, 0);
  text_field("DSMTP", "SMTP server", &DSMTP, 30, 1);
  text_field("xx_NAZEV_FTP", "Adresa FTP", &xx_NAZEV_FTP, 50, 2);
  text_field("xx_JMENO_FTP", "Jmeno přístupu FTP", &xx_JMENO_FTP, 50, 3);
  text_field("xx_HESLO_FTP", "Heslo FTP", &xx_HESLO_FTP, 20, 4)->password = true;
  ui::Control& m = qb_checkbox(f, "xx_NE_MODEM", "Nepoužívat telefonické připojení", left, top + 5 * 28, 300, 20);
  m.binding = {[this] { return xb::Value::Logical(xx_NE_MODEM); },
               [this](const xb::Value& x) { xx_NE_MODEM = x.logical(); }};
  text_field("DWWW", "Internetové stránky firmy", &DWWW, 30, 6);
}

}  // namespace qb_class
