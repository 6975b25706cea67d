// E-mail: MAIL.CFG, SMTP through libcurl, the desktop's mail program, and
// the framework classes over them (see qb_mail.h).
#include "qb_class/qb_mail.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ui.h"
#include "qb_class/curl_api.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_proc.h"

// POSIX leaves the declaration of environ to the program. desktop_mail hands it to posix_spawnp,
// so the mail program runs with the environment of this process.
extern char** environ;

namespace qb_class {

namespace {

constexpr const char* kWarn = "Upozornění ... ";

bool has_control(const std::string& s) {
  // The bytes are read as unsigned, because a signed char would make the UTF-8 bytes from 0x80 up
  // negative, and so count as control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// An address as it may go into a header, the envelope or an argument.
bool plain_address(const std::string& a) {
  // The characters refused are those that would end or split an address once it stands between
  // angle brackets or in a comma list; a display name followed by a bracketed address is refused
  // too. A leading '-' is refused because desktop_mail passes the address as an argument, where it
  // could be read as an option. The empty test must stay before a[0].
  return !a.empty() && !has_control(a) && a.find_first_of("<>,;\" ") == std::string::npos && a[0] != '-';
}

std::vector<std::string> split_addresses(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  // The comma added at the end closes the last address, so no extra step is needed after the loop.
  for (char c : s + ",") {
    if (c == ',' || c == ';') {
      std::string t = trim_text(cur);
      // Blank pieces are dropped: "a; b,,c" gives a, b and c, and a text of separators alone gives
      // an empty list.
      if (!t.empty()) out.push_back(t);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

std::string base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // Three bytes form one 24-bit number, which is then cut into four 6-bit indexes from the top:
    // "Man" gives "TWFu".
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += k[v >> 18 & 63];
    out += k[v >> 12 & 63];
    out += k[v >> 6 & 63];
    out += k[v & 63];
  }
  // One or two bytes are left over. Missing bits count as zero and '=' fills the group up to four
  // characters: "Ma" gives "TWE=" and "M" gives "TQ==".
  if (i < in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (i + 1 < in.size() ? (unsigned char)in[i + 1] << 8 : 0);
    out += k[v >> 18 & 63];
    out += k[v >> 12 & 63];
    out += i + 1 < in.size() ? k[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// A header text: as it is when plain ASCII, else RFC 2047 encoded words.
std::string header_text(const std::string& s) {
  bool plain = true;
  // Control characters also force the encoded form, so a line break in a subject ends up inside
  // base64 and cannot begin a new header line.
  for (unsigned char c : s)
    if (c >= 0x80 || c < 0x20) plain = false;
  if (plain) return s;
  // Encoded words of at most 45 bytes each, cut between UTF-8 characters.
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    // 45 bytes become 60 base64 characters, and with the 12 characters of the frame a word is 72
    // long, under the 75 that RFC 2047 allows. The loop below shortens the piece while the next
    // one would begin with a continuation byte: a two-byte character starting at offset 44 moves
    // whole into the next word.
    size_t n = std::min<size_t>(45, s.size() - i);
    while (i + n < s.size() && ((unsigned char)s[i + n] & 0xC0) == 0x80) --n;
    // The break and blank fold the header onto a further line. A reader drops white space between
    // neighbouring encoded words, so the text joins up again without a gap.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + base64(s.substr(i, n)) + "?=";
    i += n;
  }
  return out;
}

// RFC 2231 value of a file name: filename*=UTF-8''...
std::string rfc2231(const std::string& s) {
  std::string out = "UTF-8''";
  static const char* hex = "0123456789ABCDEF";
  // Bytes outside the short list are written as % and two hex digits, so a blank becomes %20 and
  // "í" (bytes C3 AD) becomes %C3%AD. The byte must be unsigned here, since its upper half is used
  // as an index into hex.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') out += char(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string date_header() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // The time is broken down in UTC, which is what makes the fixed +0000 in the format true; a
  // change to local time would need a computed offset.
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

}  // namespace

// --- MAIL.CFG ---------------------------------------------------------------

MailCfg parse_mail_cfg(const std::string& bytes) {
  std::string t;
  // Blanks are dropped and letters raised before the search, so "Mail = Outlook" is found as
  // MAIL=OUTLOOK. Only the first 512 bytes count.
  for (char c : bytes.substr(0, 512))
    if (c != ' ') t += char(std::toupper((unsigned char)c));
  MailCfg c;
  // Both settings are found by their one non-default text. A missing key or an unknown value
  // therefore reads as false, the same as MAIL=MAPI and ZOBRAZOVAT=ON.
  c.outlook = t.find("MAIL=OUTLOOK") != std::string::npos;
  c.nezobrazovat = t.find("ZOBRAZOVAT=OFF") != std::string::npos;
  return c;
}

MailCfg read_mail_cfg(const std::string& folder) {
  std::ifstream f(resolve_in(folder, "MAIL.CFG"), std::ios::binary);
  // A file that is missing or cannot be opened is no error: the caller gets a default MailCfg.
  if (!f) return {};
  std::string bytes(512, '\0');
  f.read(bytes.data(), 512);
  // A file shorter than 512 bytes sets the stream's fail state, but gcount still tells how many
  // bytes arrived, so the buffer is cut to those and not judged by the stream.
  bytes.resize(size_t(f.gcount()));
  return parse_mail_cfg(bytes);
}

std::string mail_cfg_text(const MailCfg& c) {
  // The texts must stay in step with those parse_mail_cfg searches for, otherwise saved settings
  // would not be read back.
  return std::string(c.outlook ? "MAIL=OUTLOOK" : "MAIL=MAPI") + "\r\n" +
         (c.nezobrazovat ? "ZOBRAZOVAT=OFF" : "ZOBRAZOVAT=ON") + "\r\n";
}

bool write_mail_cfg(const std::string& folder, const MailCfg& c) {
  std::string path = resolve_in(folder, "MAIL.CFG");
  std::error_code ec;
  // The error code is there to keep remove from throwing and is not looked at; whether the file
  // can be written is decided by the stream below.
  std::filesystem::remove(path, ec);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << mail_cfg_text(c);
  // Closing before the test flushes the buffer, so a failure that shows only at that point, such
  // as a full disk, is also returned as false.
  f.close();
  return bool(f);
}

// --- SMTP -------------------------------------------------------------------

bool parse_smtp_tls(const std::string& text, SmtpTls* out) {
  // Case and outer blanks do not matter. For any other word, the empty one included, *out keeps
  // its value and the result is false.
  std::string t = upper_text(trim_text(text));
  if (t == "STARTTLS") *out = SmtpTls::kStartTls;
  else if (t == "IMPLICIT") *out = SmtpTls::kImplicit;
  else if (t == "NONE") *out = SmtpTls::kNone;
  else return false;
  return true;
}

bool parse_host_port(const std::string& text, std::string* host, int* port) {
  std::string t = trim_text(text);
  size_t colon = t.rfind(':');
  *port = 0;
  // A port is split off only when there is exactly one colon: "mail:587" gives host "mail" and
  // port 587. With several colons the whole text is taken as the host and the port stays 0,
  // meaning not given.
  if (colon != std::string::npos && t.find(':') == colon) {
    std::string p = t.substr(colon + 1);
    // At most five digits are let through, so stoi below can neither throw nor overflow; 99999
    // still converts and is then refused by the range test.
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    *port = std::stoi(p);
    if (*port < 1 || *port > 65535) return false;
    t = t.substr(0, colon);
  }
  // The host is later pasted into the URL, where '/', '@' or a blank would change which part is
  // read as the server. *host is written only once the text has passed.
  if (t.empty() || has_control(t) || t.find_first_of("/@ ") != std::string::npos) return false;
  *host = t;
  return true;
}

bool read_password_file(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::string line;
  std::getline(f, line);
  // Only the first line counts. getline leaves the CR of a CRLF file at its end, and it would
  // otherwise become part of the password; blanks are kept, as they may belong to it.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  *out = line;
  return true;
}

bool smtp_settings_from_vars(const xb::VarRegistry& vars, SmtpSettings* out) {
  // False stands both for no server configured and for a setting that cannot be used. FM_MAIL and
  // posta then turn to the desktop's mail program, and mail keeps its own smtp settings.
  if (vars.type("smtp_server") != 'C') return false;
  // The settings are gathered in a local and moved to *out at the end, so a failure halfway leaves
  // the caller's settings whole.
  SmtpSettings s;
  if (!parse_host_port(vars.get_str("smtp_server"), &s.host, &s.port)) return false;
  if (vars.type("smtp_tls") == 'C' && !parse_smtp_tls(vars.get_str("smtp_tls"), &s.tls)) return false;
  s.user = trim_text(vars.get_str("smtp_user"));
  // A password file that is named but cannot be opened makes all the settings unusable, while a
  // blank name just leaves the password at its default.
  if (vars.type("smtp_password_file") == 'C' && !trim_text(vars.get_str("smtp_password_file")).empty())
    if (!read_password_file(trim_text(vars.get_str("smtp_password_file")), &s.password)) return false;
  s.ca_file = trim_text(vars.get_str("smtp_ca_file"));
  // The variable has the opposite sense to the field: smtp_self_signed true gives verify_peer
  // false, and an unset one gives true.
  s.verify_peer = !vars.get_bool("smtp_self_signed", false);
  *out = std::move(s);
  return true;
}

namespace {

// What the send came to, for the callers' messages.
enum class SmtpOutcome { kSent, kNoConnection, kNotSent };

// Checks the message, builds it as a MIME mail and sends it in one blocking libcurl call.
// Addresses and attachments are checked first, so a bad message fails without any connection.
// error must not be null; it is filled on each failure and left alone on success.
SmtpOutcome smtp_transfer(const SmtpSettings& s, const MailMessage& m, std::string* error) {
  std::vector<std::string> to = split_addresses(m.to), cc = split_addresses(m.cc);
  for (const std::vector<std::string>* list : {&to, &cc})
    for (const std::string& a : *list)
      if (!plain_address(a)) {
        *error = "neplatná adresa " + a;
        return SmtpOutcome::kNotSent;
      }
  // An empty sender is allowed: the envelope then carries "<>" and no From header is written.
  std::string from = trim_text(m.from);
  if (!from.empty() && !plain_address(from)) {
    *error = "neplatná adresa odesílatele " + from;
    return SmtpOutcome::kNotSent;
  }
  // One recipient in either list is enough, so a message with only copies goes out, without a To
  // header.
  if (to.empty() && cc.empty()) {
    *error = "není zadán adresát";
    return SmtpOutcome::kNotSent;
  }
  for (const std::string& a : m.attachments) {
    std::error_code ec;
    // With the error code a path that cannot be examined counts as missing instead of throwing.
    if (!std::filesystem::is_regular_file(a, ec)) {
      *error = "příloha " + a + " neexistuje";
      return SmtpOutcome::kNotSent;
    }
  }
  std::string why;
  const CurlApi* lib = load_curl(&why);
  // libcurl is loaded at run time, so it may be absent. That and a failed handle are both reported
  // as kNoConnection, with the loader's reason when it gave one.
  CURL* c = lib ? lib->easy_init() : nullptr;
  if (!c) {
    *error = why.empty() ? "libcurl nelze připravit" : "libcurl nelze připravit: " + why;
    return SmtpOutcome::kNoConnection;
  }
  // A port in the settings wins. Without one, implicit TLS takes 465 and the other two modes take
  // 25, so kStartTls meant for 587 needs the port set.
  int port = s.port ? s.port : s.tls == SmtpTls::kImplicit ? 465 : 25;
  std::string url = std::string(s.tls == SmtpTls::kImplicit ? "smtps://" : "smtp://") + s.host + ":" +
                    std::to_string(port);
  // libcurl writes into this buffer during the transfer, so it must live as long as the handle. It
  // starts empty, which lets the code after the transfer see whether a detailed text was given.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl().easy_setopt(c, CURLOPT_URL, url.c_str());
  curl().easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its timeouts, which could disturb the rest of the
  // process.
  curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  curl().easy_setopt(c, CURLOPT_TIMEOUT, s.timeout_seconds);
  // CURLUSESSL_ALL makes the transfer fail when the server does not offer STARTTLS, instead of
  // going on unencrypted.
  if (s.tls == SmtpTls::kStartTls) curl().easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
  // The certificate chain and the host name are checked or skipped together; 2 is the value that
  // demands a matching name.
  curl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, s.verify_peer ? 1L : 0L);
  curl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, s.verify_peer ? 2L : 0L);
  if (!s.ca_file.empty()) curl().easy_setopt(c, CURLOPT_CAINFO, s.ca_file.c_str());
  if (!s.user.empty()) {
    curl().easy_setopt(c, CURLOPT_USERNAME, s.user.c_str());
    curl().easy_setopt(c, CURLOPT_PASSWORD, s.password.c_str());
  }
  std::string env_from = "<" + from + ">";
  curl().easy_setopt(c, CURLOPT_MAIL_FROM, env_from.c_str());
  // slist_append copies the text, so temporaries may be passed, but the handle keeps only a
  // pointer to the list itself. Both this list and headers must therefore stay alive until the
  // transfer is over.
  curl_slist* rcpt = nullptr;
  for (const std::vector<std::string>* list : {&to, &cc})
    for (const std::string& a : *list) rcpt = curl().slist_append(rcpt, ("<" + a + ">").c_str());
  curl().easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);

  auto join = [](const std::vector<std::string>& v) {
    std::string r;
    for (const std::string& a : v) r += (r.empty() ? "" : ", ") + a;
    return r;
  };
  curl_slist* headers = nullptr;
  headers = curl().slist_append(headers, ("Date: " + date_header()).c_str());
  if (!from.empty()) headers = curl().slist_append(headers, ("From: " + from).c_str());
  if (!to.empty()) headers = curl().slist_append(headers, ("To: " + join(to)).c_str());
  if (!cc.empty()) headers = curl().slist_append(headers, ("Cc: " + join(cc)).c_str());
  headers = curl().slist_append(headers, ("Subject: " + header_text(m.subject)).c_str());
  curl().easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  curl_mime* mime = curl().mime_init(c);
  curl_mimepart* body = curl().mime_addpart(mime);
  // The body is copied with its explicit length, so a zero byte within it does not cut it short.
  curl().mime_data(body, m.body.data(), m.body.size());
  curl().mime_type(body, "text/plain; charset=UTF-8");
  curl().mime_encoder(body, "base64");
  std::vector<curl_slist*> part_headers;
  for (const std::string& a : m.attachments) {
    curl_mimepart* p = curl().mime_addpart(mime);
    // Only the path is stored here; the file is read during the transfer and must still exist
    // then.
    curl().mime_filedata(p, a.c_str());
    // mime_filedata also sets the part's file name from the path. It is removed again, so that the
    // name travels only in the header below, where characters outside ASCII are encoded.
    curl().mime_filename(p, nullptr);
    curl().mime_type(p, "application/octet-stream");
    curl().mime_encoder(p, "base64");
    std::string name = std::filesystem::path(a).filename().string();
    curl_slist* h = curl().slist_append(nullptr, ("Content-Disposition: attachment; filename*=" + rfc2231(name)).c_str());
    // The last argument gives the list to the mime part, and mime_free releases it; freeing it
    // here as well would be a double free.
    curl().mime_headers(p, h, 1);
  }
  curl().easy_setopt(c, CURLOPT_MIMEPOST, mime);

  CURLcode rc = curl().easy_perform(c);
  long reply = 0;
  curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
  // The structures are released only now, because the handle pointed to them throughout the
  // transfer.
  curl().mime_free(mime);
  curl().slist_free_all(headers);
  curl().slist_free_all(rcpt);
  curl().easy_cleanup(c);
  if (rc == CURLE_OK) return SmtpOutcome::kSent;
  *error = errbuf[0] ? errbuf : curl().easy_strerror(rc);
  // The outcome picks the callers' message. kNoConnection also covers TLS failures and a refused
  // login. The timeout covers the whole transfer, so this outcome does not prove that the server
  // was never reached.
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_LOGIN_DENIED:
    case CURLE_WEIRD_SERVER_REPLY:
      return SmtpOutcome::kNoConnection;
    default:
      return SmtpOutcome::kNotSent;
  }
}

}  // namespace

bool smtp_send(const SmtpSettings& s, const MailMessage& m, std::string* error) {
  // The transfer needs a place for its text, so a local one is used and the caller may pass null.
  // On success the caller's text is emptied.
  std::string e;
  bool ok = smtp_transfer(s, m, &e) == SmtpOutcome::kSent;
  if (error) *error = ok ? "" : e;
  return ok;
}

// --- The desktop's mail program ---------------------------------------------

std::string& desktop_mail_program() {
  // The reference lets a caller put another program in place of the default, for all later calls
  // in the process.
  static std::string p = "xdg-email";
  return p;
}

bool desktop_mail(const MailMessage& m, std::string* error) {
  // Each value becomes an argument of its own and no shell is involved, so blanks and quotes in a
  // subject or body need no escaping. The sender in m.from is not passed on.
  std::vector<std::string> args{desktop_mail_program()};
  for (const std::string& a : split_addresses(m.cc)) {
    if (!plain_address(a)) {
      if (error) *error = "neplatná adresa " + a;
      return false;
    }
    args.push_back("--cc");
    args.push_back(a);
  }
  if (!m.subject.empty()) {
    args.push_back("--subject");
    args.push_back(m.subject);
  }
  if (!m.body.empty()) {
    args.push_back("--body");
    args.push_back(m.body);
  }
  for (const std::string& a : m.attachments) {
    args.push_back("--attach");
    // The path is made absolute so that it does not depend on the folder the mail program works
    // in.
    args.push_back(std::filesystem::absolute(a).string());
  }
  // Without an address the mail program opens the message for the
  // operator to address.
  for (const std::string& a : split_addresses(m.to)) {
    if (!plain_address(a)) {
      if (error) *error = "neplatná adresa " + a;
      return false;
    }
    args.push_back("--to");
    args.push_back(a);
  }
  // argv points into the strings of args, so args must not be changed from here until the program
  // has been started. The closing null marks the end of the list.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    if (error) *error = desktop_mail_program() + " nelze spustit";
    return false;
  }
  int status = 0;
  // Waits until the program ends, which also clears up the child process. An exit code other than
  // 0 or an end by a signal counts as failure; success means that the program accepted the
  // message, not that it was delivered.
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (error) *error = desktop_mail_program() + " skončil s chybou";
    return false;
  }
  if (error) error->clear();
  return true;
}

// --- FM_MAIL ------------------------------------------------------------------

FM_MAIL::FM_MAIL(QbProc& qb) : qb_(qb) {
  MailCfg c = read_mail_cfg(qb.work_dir());
  outlook = c.outlook;
  nezobrazovat = c.nezobrazovat;
}

void FM_MAIL::att_add(const std::string& path) {
  // Three members describe the same list and change together here: att_files is what send()
  // attaches, att_count its length, and zobr_files the text shown in the dialog, one path per line
  // closed by CR.
  att_files.push_back(path);
  att_count = int(att_files.size());
  zobr_files += path + "\r";
}

bool FM_MAIL::send() {
  MailMessage m;
  m.to = addr_to;
  m.cc = addr_cc;
  m.subject = subject;
  m.body = text;
  m.attachments = att_files;
  std::string caption = qb_.vars().get_str("msgcap");
  std::string error;
  SmtpSettings s;
  // SMTP is used only when Outlook is not chosen and the variables give usable settings. Once this
  // way is taken, a failure ends in a message and false, with no second try through the desktop
  // program.
  if (!outlook && smtp_settings_from_vars(qb_.vars(), &s)) {
    last_way = "smtp";
    m.from = qb_.vars().get_str("smtp_from");
    SmtpOutcome o = smtp_transfer(s, m, &error);
    if (o == SmtpOutcome::kSent) return true;
    std::string msg = o == SmtpOutcome::kNoConnection
                          ? "Nezdařilo se spojení s SMTP serverem " + s.host + " !"
                          : "Zpráva NEBYLA odeslána na adresu " + trim_text(addr_to) + " !";
    qb_.ui().message_box(msg + "\n" + error, ui::kBoxOk + ui::kIconExclamation, kWarn, qb_.fmikona);
    return false;
  }
  last_way = "desktop";
  if (desktop_mail(m, &error)) return true;
  qb_.ui().message_box(outlook ? "Nepodařilo se vytvořit instanci OUTLOOK." : "Nepodařilo se vytvořit instanci MAPI.",
                       ui::kBoxOk + ui::kIconStop, outlook ? caption : "Oznámení", qb_.fmikona);
  return false;
}

void FM_MAIL::show(ui::Ui& ui) {
  qb_form f(kCaption, 460, 300);
  f.always_on_top = true;
  f.icon_file = qb_.fmikona;
  qb_label(f, "lbl", "Soubory jsou připraveny k odeslání e-mailem:", 10, 10, 440, 20);
  ui::Control& files = qb_editbox(f, "soubory", 10, 34, 440, 120);
  files.read_only = true;
  files.binding = {[this] {
                     std::string t = zobr_files;
                     // The list is kept with CR and turned into LF on a copy for the edit box, so
                     // zobr_files itself does not change. The setter does nothing because the box
                     // is read-only.
                     for (char& c : t)
                       if (c == '\r') c = '\n';
                     return xb::Value::Char(t);
                   },
                   [](const xb::Value&) {}};
  ui::Control& ol = qb_checkbox(f, "outlook", "Odeslat soubory přes MS Outlook", 10, 164, 300, 20);
  // The box writes straight into the member, so send() follows the choice even when it has not
  // been saved to MAIL.CFG.
  ol.binding = {[this] { return xb::Value::Logical(outlook); }, [this](const xb::Value& v) { outlook = v.logical(); }};
  ui::Control& nz = qb_checkbox(f, "nezobrazovat", "Toto okno dále nezobrazovat", 10, 188, 300, 20);
  nz.binding = {[this] { return xb::Value::Logical(nezobrazovat); },
                [this](const xb::Value& v) { nezobrazovat = v.logical(); }};
  ui::Control& save = qb_commandbutton(f, "ulozit", "Uložit nastavení", 320, 164, 130, 26);
  save.tooltip = "Uložení nastavení poštovního klienta";
  save.tab_stop = false;
  save.on_click = [this] {
    write_mail_cfg(qb_.work_dir(), {outlook, nezobrazovat});
    qb_.ui().message_box("Nastavení bylo uloženo do souboru MAIL.CFG.", ui::kBoxOk + ui::kIconStop, "Oznámení",
                         qb_.fmikona);
  };
  ui::Control& send_b = qb_commandbutton(f, "Odeslat", "Odeslat", 260, 260, 90, 26);
  send_b.is_default = true;
  // The dialog closes whether or not the message went out, since send() has already told the
  // operator about a failure. The handlers hold a reference to the local f, so they must not run
  // after show() has returned.
  send_b.on_click = [this, &f] {
    send();
    f.release();
  };
  ui::Control& end = qb_commandbutton(f, "konec", "Konec", 360, 260, 90, 26);
  end.is_cancel = true;
  end.on_click = [&f] { f.release(); };
  ui.show_form(f);
}

// --- posta, posta1 --------------------------------------------------------------

posta::posta(QbProc& qb, bool shows) : qb_(qb), shows_(shows) {
  outlook = read_mail_cfg(qb.work_dir()).outlook;
  new_();
}

void posta::new_() {
  // Clears one message for the next. att_path and outlook are not touched, so the folder holds for
  // later messages as well.
  att_nr = 0;
  attachments.clear();
  from = to = cc = body = subject = "";
}

void posta::att_add(const std::string& name) {
  attachments.push_back(name);
  att_nr = int(attachments.size());
}

std::string posta::attachment_path(const std::string& name) const {
  if (att_path.empty()) return resolve_in(qb_.work_dir(), trim_text(name));
  std::string folder = att_path;
  // A separator is added only when the folder lacks one: "EXPORT" and "EXPORT\" both give
  // "EXPORT\a.pdf" for a.pdf. back() is valid because an empty att_path has already returned.
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return resolve_in(qb_.work_dir(), folder + trim_text(name));
}

bool posta::send() {
  MailMessage m;
  m.from = from;
  m.to = to;
  m.cc = cc;
  m.subject = subject;
  m.body = body;
  // Names become paths only at sending, so att_path may be set after att_add and holds for all the
  // attachments.
  for (const std::string& a : attachments) m.attachments.push_back(attachment_path(a));
  std::string error;
  SmtpSettings s;
  // With shows_ set the message goes straight to the desktop's mail program, even when SMTP is
  // configured.
  if (!shows_ && smtp_settings_from_vars(qb_.vars(), &s)) {
    // A sender set on the object wins over the smtp_from variable.
    if (m.from.empty()) m.from = qb_.vars().get_str("smtp_from");
    if (smtp_send(s, m, &error)) return true;
    qb_.ui().message_box("Zpráva NEBYLA odeslána na adresu " + trim_text(to) + " !\n" + error,
                         ui::kBoxOk + ui::kIconExclamation, kWarn, qb_.fmikona);
    return false;
  }
  if (desktop_mail(m, &error)) return true;
  qb_.ui().message_box(shows_ ? "MAPIS nebo MAPIM není objekt." : "Nepodařilo se vytvořit instanci MAPI.",
                       ui::kBoxOk + ui::kIconStop, "Oznámení", qb_.fmikona);
  return false;
}

// --- mail -----------------------------------------------------------------------

bool mail::odesli_mail(const std::string& xx_adresa, const std::string&, const std::string&, bool,
                       const std::vector<std::string>&) {
  last_error.clear();
  // With neither subject nor text this only opens a blank message to xx_adresa in the desktop's
  // mail program. In the other case xx_adresa is ignored and the message is built from the xx_
  // members; the remaining parameters are not used in either.
  if (trim_text(xx_PREDMET).empty() && trim_text(xx_TELO).empty()) {
    std::string a = trim_text(xx_adresa);
    // Refused without a message box, and last_error stays empty.
    if (has_control(a)) return false;
    qb_.ui().open_address("mailto:" + a);
    return true;
  }
  MailMessage m;
  m.to = trim_text(xx_ADRESAT);
  m.cc = trim_text(xx_KOPIE);
  m.subject = trim_text(xx_PREDMET);
  m.from = trim_text(xx_MAIL_ODESILATELE);
  for (const std::string& a : xx_PRILOHY)
    if (!trim_text(a).empty()) m.attachments.push_back(trim_text(a));
  m.body = trim_text(xx_TELO);
  // Port, TLS and login: the application's SMTP settings when they are for
  // this server, else `smtp`; a port in xx_SMTP wins.
  std::string server = trim_text(xx_SMTP);
  SmtpSettings s = smtp;
  std::string host;
  int port = 0;
  bool parsed = parse_host_port(server, &host, &port);
  SmtpSettings v;
  // The host names are compared without letter case. If xx_SMTP is "mail:587" and smtp_server is
  // "MAIL:25", the application's login and TLS mode are taken over and the port then becomes 587.
  if (parsed && smtp_settings_from_vars(qb_.vars(), &v) && upper_text(v.host) == upper_text(host)) s = v;
  // A text that cannot be parsed empties the host, so the server in smtp is not used in its place
  // and the test below reports the failure.
  s.host = parsed ? host : "";
  if (port) s.port = port;
  if (s.host.empty()) {
    last_error = "není zadán SMTP server";
    qb_.ui().message_box("Nezdařilo se spojení s SMTP serverem " + server + " !", ui::kBoxOk + ui::kIconExclamation,
                         kWarn, qb_.fmikona);
    return false;
  }
  SmtpOutcome o = smtp_transfer(s, m, &last_error);
  switch (o) {
    case SmtpOutcome::kSent:
      qb_.ui().message_box("Zpráva byla odeslána na adresu " + m.to + " .", ui::kBoxOk + ui::kIconInformation, kWarn,
                           qb_.fmikona);
      return true;
    case SmtpOutcome::kNoConnection:
      qb_.ui().message_box("Nezdařilo se spojení s SMTP serverem " + server + " !\n" + last_error,
                           ui::kBoxOk + ui::kIconExclamation, kWarn, qb_.fmikona);
      return false;
    // Leaves the switch for the message below it, which is reached by this outcome alone.
    case SmtpOutcome::kNotSent:
      break;
  }
  qb_.ui().message_box("Zpráva NEBYLA odeslána na adresu " + m.to + " !\n" + last_error,
                       ui::kBoxOk + ui::kIconExclamation, kWarn, qb_.fmikona);
  return false;
}

void register_mail_classes() {
  register_class("FM_MAIL", []() -> std::unique_ptr<Object> {
    // FM_MAIL needs the application's QbProc, which is looked up when an object is created and not
    // at registration. Until it exists the factory returns null.
    if (!has_qb()) return nullptr;
    return std::make_unique<FM_MAIL>(qb());
  });
}

}  // namespace qb_class
