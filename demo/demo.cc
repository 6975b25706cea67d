// The demo installation (yearmove/demo.h).
#include "demo/demo.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>

#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/index.h"
#include "engine/session.h"
#include "engine/value.h"
#include "platform/digest.h"
#include "soubory/dictionary.h"
#include "soubory/soubory.h"
#include "soubory/oprava.h"

namespace ym {

std::string md5_hex(const std::string& text) { return platform::md5_hex(text); }

DemoSize DemoSize::large() {
  DemoSize s;
  s.partners = 2000;
  s.invoices = 200000;
  s.cash = 100000;
  s.bank = 100000;
  s.journal_lines = 1000000;
  s.copies = 50000;
  s.copy_items = 200000;
  return s;
}

namespace {

using xb::Value;

Value C(std::string s) { return Value::Char(std::move(s)); }
Value N(double d) { return Value::Number(d); }
Value L(bool b) { return Value::Logical(b); }
Value D(int y, int m, int d) { return Value::DateYmd(y, m, d); }

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

int period_of(int32_t jd) {
  int y, m, d;
  xb::ymd_from_julian(jd, &y, &m, &d);
  return y * 100 + m;
}

// Deterministic numbers for the content (xorshift).
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 11);
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

// A document ID: the type letter, "_" and nine characters.
std::string doc_id(char letter, uint32_t seq) {
  static const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(11, '0');
  s[0] = letter;
  s[1] = '_';
  s[2] = 'E';  // keeps the demo's names apart from those the transfer makes
  for (int i = 10; i >= 3 && seq; --i) {
    s[size_t(i)] = digits[seq % 36];
    seq /= 36;
  }
  return s;
}

// Writes one table of the catalogue in bulk: records are prepared in a
// buffer of kChunk records and appended raw; the tags are built once at
// the end.
class TableWriter {
 public:
  static constexpr uint32_t kChunk = 2048;

  TableWriter(const std::string& folder, const char* request) {
    entry_ = soubory::find_entry(request);
    if (!entry_) throw xb::Error(xb::kErrFileNotFound, std::string("No catalogue entry ") + request);
    path_ = folder + "/" + lower(request) + ".dbf";
    xb::create_table(path_, soubory::table_structure(*entry_->set));
    xb::OpenOptions o;
    o.exclusive = true;
    table_ = xb::Table::open(path_, o);
    blank_ = table_->blank_record();
    rl_ = size_t(table_->record_length());
    buf_.assign(rl_ * kChunk, ' ');
  }
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  int f(const char* name) const {
    int i = table_->field_index(name);
    if (i < 0) throw xb::Error(xb::kErrFieldNotFound, std::string("No field ") + name + " in " + path_, path_);
    return i;
  }

  void begin() {
    if (n_ == kChunk) flush_chunk();
    cur_ = buf_.data() + rl_ * n_;
    std::memcpy(cur_, blank_.data(), rl_);
  }
  void end() {
    ++n_;
    ++count_;
  }
  void del() { cur_[0] = '*'; }

  void text(int fi, std::string_view s) {
    const xb::Field& fd = table_->fields()[size_t(fi)];
    bool ascii = true;
    for (char c : s)
      if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
    std::string enc;
    if (!ascii) {
      enc = table_->encode(s);
      s = enc;
    }
    size_t n = std::min(s.size(), size_t(fd.len));
    char* p = cur_ + fd.offset;
    std::memcpy(p, s.data(), n);
    std::memset(p + n, ' ', size_t(fd.len) - n);
  }
  // A number given as v / 10^vdec.
  void num(int fi, int64_t v, int vdec = 0) {
    const xb::Field& fd = table_->fields()[size_t(fi)];
    for (int d = vdec; d < fd.dec; ++d) v *= 10;
    for (int d = fd.dec; d < vdec; ++d) v = (v >= 0 ? v + 5 : v - 5) / 10;
    char* p = cur_ + fd.offset;
    if (fd.type == 'I') {
      uint32_t u = uint32_t(int32_t(v));
      for (int i = 0; i < 4; ++i) p[i] = char((u >> (8 * i)) & 0xff);
      return;
    }
    char tmp[32];
    int n = 0, i = 0;
    bool neg = v < 0;
    uint64_t a = neg ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    for (;;) {
      if (fd.dec > 0 && i == fd.dec) tmp[n++] = '.';
      tmp[n++] = char('0' + a % 10);
      a /= 10;
      ++i;
      if (a == 0 && i > fd.dec) break;
    }
    if (neg) tmp[n++] = '-';
    if (n > fd.len)
      throw xb::Error(xb::kErrNumericOverflow, "Numeric overflow: field " + fd.name + " of " + path_, path_);
    std::memset(p, ' ', size_t(fd.len - n));
    for (int k = 0; k < n; ++k) p[fd.len - 1 - k] = tmp[k];
  }
  void money(int fi, int64_t cents) { num(fi, cents, 2); }
  void date(int fi, int32_t jd) {
    const xb::Field& fd = table_->fields()[size_t(fi)];
    char* p = cur_ + fd.offset;
    if (jd == 0) {
      std::memset(p, ' ', 8);
      return;
    }
    int y, m, d;
    xb::ymd_from_julian(jd, &y, &m, &d);
    const int parts[8] = {y / 1000, y / 100 % 10, y / 10 % 10, y % 10, m / 10, m % 10, d / 10, d % 10};
    for (int k = 0; k < 8; ++k) p[k] = char('0' + parts[k]);
  }
  void logic(int fi, bool b) { cur_[table_->fields()[size_t(fi)].offset] = b ? 'T' : 'F'; }
  void memo(int fi, std::string_view s) {
    if (!s.empty()) table_->set_memo(cur_, fi, s);
  }
  // Any value through the table's own conversion (small tables).
  void set(const char* name, const Value& v) { table_->set(cur_, f(name), v); }

  void row(std::initializer_list<std::pair<const char*, Value>> values, bool deleted = false) {
    begin();
    for (const auto& [name, v] : values) set(name, v);
    if (deleted) del();
    end();
  }

  uint32_t count() const { return count_; }

  // Writes what is left, closes the table and builds its tags.
  void finish(DemoResult* result) {
    flush_chunk();
    table_->flush();
    table_->close();
    table_.reset();
    build_tags();
    if (result) result->tables.emplace_back(entry_->request, count_);
  }

 private:
  void flush_chunk() {
    if (n_ == 0) return;
    table_->append_raw(buf_.data(), n_);
    n_ = 0;
  }
  void build_tags() {
    if (entry_->index_count == 0) return;
    xb::Session& s = xb::session(kDemoSession);
    xb::UseOptions uo;
    uo.exclusive = true;
    uo.no_index = true;
    xb::WorkArea& w = s.use(path_, "DEMO_TAGS", uo);
    std::vector<soubory::IndexEntry> entries;
    for (int i = 0; i < entry_->index_count; ++i) {
      soubory::IndexEntry e = soubory::parse_index_entry(entry_->index[i]);
      if (soubory::index_expr_fits(w.table(), e.expr)) entries.push_back(e);
    }
    try {
      soubory::build_tags(w, entries, false);
    } catch (...) {
      s.close("DEMO_TAGS");
      throw;
    }
    s.close("DEMO_TAGS");
  }

  const soubory::CatalogueEntry* entry_ = nullptr;
  std::string path_;
  std::unique_ptr<xb::Table> table_;
  std::string blank_, buf_;
  size_t rl_ = 0;
  char* cur_ = nullptr;
  uint32_t n_ = 0, count_ = 0;
};

// ------------------------------------------------------------ content ----

const char* const kCompany = "Novák stavby s.r.o.";
// The company's bank accounts as the older data write them.
const char* const kOurAccount = "19-2000145-399/0100";     // old form with a prefix
const char* const kOurEurAccount = "1234567-089/0100";     // old form
const char* const kOurCsobAccount = "182735061/0300";      // already without the dash
const char* const kOurZeroAccount = "  000019-123/0800";   // leading blanks and zeros

const char* const kSurnames[] = {"Horák", "Dvořák", "Černý", "Procházka", "Kučera", "Veselý", "Krejčí",
                                 "Němec", "Marek", "Pokorný", "Pospíšil", "Hájek", "Jelínek", "Král",
                                 "Růžička", "Beneš", "Fiala", "Sedláček", "Doležal", "Zeman"};
const char* const kTrades[] = {"Stavebniny", "Elektro", "Instalace", "Autodoprava", "Truhlářství",
                               "Železářství", "Projekce", "Kovovýroba", "Papírnictví", "Účetní služby"};
const char* const kForms[] = {"s.r.o.", "a.s.", "", "v.o.s."};
const char* const kCities[] = {"Praha",   "Brno",    "Ostrava",        "Plzeň",           "Olomouc", "Liberec",
                               "Jihlava", "Třebíč", "Hradec Králové", "České Budějovice", "Pardubice", "Zlín"};
const int kPsc[] = {11000, 60200, 70200, 30100, 77900, 46001, 58601, 67401, 50002, 37001, 53002, 76001};
const char* const kStreets[] = {"Nádražní", "Husova", "Masarykova", "Školní", "Palackého", "Komenského",
                                "Polní", "Dvořákova"};
const char* const kBankCodes[] = {"0100", "0300", "0600", "0800", "2010", "5500", "2700"};
const char* const kPurposes[] = {"Stavební práce", "Dodávka materiálu", "Projektová dokumentace", "Doprava",
                                 "Pronájem lešení", "Elektroinstalace", "Servis techniky", "Zednické práce"};
const char* const kCashTexts[] = {"Nákup materiálu", "Tržba za služby", "Cestovné", "Poštovné",
                                  "Kancelářské potřeby", "Pohonné hmoty", "Úhrada faktury", "Občerstvení - porada"};
const char* const kItems[] = {"Zednické práce", "Beton C20/25", "Cihla plná", "Doprava materiálu", "Lešení - nájem",
                              "Omítka vápenná", "Projektová dokumentace", "Stavební dozor", "Izolace XPS",
                              "Elektroinstalační materiál"};
const char* const kUnits[] = {"hod", "m3", "ks", "km", "den", "m2", "ks", "hod", "m2", "kpl"};

template <size_t N>
const char* pick(const char* const (&a)[N], uint32_t i) {
  return a[i % N];
}

struct Partner {
  std::string name, city, street, account, dic;
  int psc = 0;
  int64_t ico = 0;
};

// An account in the old written form: digits, a dash before the last three,
// the bank code; some with a prefix.
std::string old_account(uint32_t k) {
  uint32_t num = 100000 + (k * 7919u) % 8900000u;
  std::string digits = std::to_string(num);
  std::string s = digits.substr(0, digits.size() - 3) + "-" + digits.substr(digits.size() - 3);
  if (k % 4 == 1) s = "000" + std::to_string(10 + k % 89) + "-" + s;
  return s + "/" + pick(kBankCodes, k);
}
std::string new_account(uint32_t k) {
  uint64_t num = 1000000000ull + (uint64_t(k) * 104729ull) % 8999999999ull;
  std::string s = std::to_string(num);
  if (k % 5 == 2) s = std::to_string(19 + k % 80) + "-" + s;
  return s + "/" + pick(kBankCodes, k + 3);
}

std::vector<Partner> make_partners(uint32_t n) {
  std::vector<Partner> ps;
  for (uint32_t i = 0; i < n; ++i) {
    Partner p;
    std::string form = pick(kForms, i / 3);
    p.name = std::string(pick(kTrades, i)) + " " + pick(kSurnames, i * 7 + i / 10);
    if (!form.empty()) p.name += " " + form;
    p.city = pick(kCities, i * 5);
    p.psc = kPsc[(i * 5) % 12];
    p.street = std::string(pick(kStreets, i)) + " " + std::to_string(1 + (i * 37) % 240);
    p.ico = 10000000 + int64_t(i) * 48611 % 89999999;
    p.dic = "CZ" + std::to_string(p.ico);
    p.account = i % 3 == 0 ? old_account(i) : new_account(i);
    ps.push_back(std::move(p));
  }
  return ps;
}

// Where documents fall: the first ones over 2014, the last few in January
// 2015.
struct Spread {
  uint32_t total, old_count;
  explicit Spread(uint32_t n) : total(n) {
    uint32_t jan = n >= 10 ? std::max<uint32_t>(2, n / 40) : (n > 1 ? 1 : 0);
    old_count = n - jan;
  }
  bool january(uint32_t i) const { return i >= old_count; }
  int32_t date(uint32_t i) const {
    if (!january(i))
      return xb::julian_from_ymd(2014, 1, 2) + int32_t(uint64_t(i) * 362 / std::max<uint32_t>(1, old_count));
    uint32_t jan = total - old_count;
    return xb::julian_from_ymd(2015, 1, 2) + int32_t(uint64_t(i - old_count) * 25 / std::max<uint32_t>(1, jan));
  }
};

// The journal, written alongside the documents.
class Journal {
 public:
  Journal(TableWriter& w, const DemoSize& size, uint32_t documents) : w_(w) {
    if (size.journal_lines >= 2 * uint64_t(documents) && documents > 0) {
      base_ = size.journal_lines / documents;
      extra_ = size.journal_lines % documents;
    }
    STARY = w.f("STARY"); DAT = w.f("DAT"); OBDOBI = w.f("OBDOBI"); UCET = w.f("UCET"); STR = w.f("STR");
    ZAK = w.f("ZAK"); MD = w.f("MD"); DAL = w.f("DAL"); POZN = w.f("POZN"); ID_OPERACE = w.f("ID_OPERACE");
    DTYP = w.f("DTYP"); DID = w.f("DID"); STYP = w.f("STYP"); SID = w.f("SID"); KODDO = w.f("KODDO");
    SPARZN = w.f("SPARZN"); SPARID = w.f("SPARID"); ZAMK = w.f("ZAMK"); EXPORT = w.f("EXPORT");
    PRENOS = w.f("PRENOS"); UZIVATEL = w.f("UZIVATEL"); IPOZN = w.f("IPOZN");
  }
  // Lines a document gets (at least `min`, the demo's default).
  int lines_for(int min) {
    int n = min;
    if (base_ > 0) n = int(base_) + (doc_ < extra_ ? 1 : 0);
    ++doc_;
    return std::max(2, n);
  }

  struct Doc {
    std::string dtyp, did, styp, sid, pozn, sparzn, zak;
    int32_t date = 0;
    int period = 0;
    int str = 1;
    bool deleted = false;
    // The first line books `total` on `first` (MD when first_md); the rest
    // book the other side: the base on `base_acct` and the VAT on `vat_acct`.
    int64_t first = 0, base_acct = 0, vat_acct = 0;
    bool first_md = true;
    int64_t total = 0, vat = 0;
    bool counter_styp = true;  // STYP/SID on the counter lines only
  };

  void write(const Doc& d, int lines) {
    std::string op = doc_id('A', ++ops_);
    std::vector<std::pair<int64_t, int64_t>> parts;  // account, amount
    int rest = lines - 1;
    if (d.vat != 0 && rest >= 2) {
      split(d.base_acct, d.total - d.vat, rest - 1, &parts);
      parts.emplace_back(d.vat_acct, d.vat);
    } else {
      split(d.base_acct, d.total, rest, &parts);
    }
    line(d, op, d.first, d.total, d.first_md, false);
    for (const auto& [acct, amount] : parts) line(d, op, acct, amount, !d.first_md, true);
  }

 private:
  static void split(int64_t acct, int64_t amount, int n, std::vector<std::pair<int64_t, int64_t>>* out) {
    int64_t part = amount / n;
    for (int i = 0; i < n; ++i) out->emplace_back(acct, i == n - 1 ? amount - part * (n - 1) : part);
  }
  void line(const Doc& d, const std::string& op, int64_t acct, int64_t amount, bool md, bool counter) {
    w_.begin();
    w_.logic(STARY, false);
    w_.date(DAT, d.date);
    w_.num(OBDOBI, d.period);
    w_.num(UCET, acct);
    w_.num(STR, d.str);
    if (!d.zak.empty()) w_.text(ZAK, d.zak);
    w_.money(MD, md ? amount : 0);
    w_.money(DAL, md ? 0 : amount);
    w_.text(POZN, d.pozn);
    w_.logic(IPOZN, false);
    w_.text(ID_OPERACE, op);
    w_.text(DTYP, d.dtyp);
    w_.text(DID, d.did);
    if (!d.styp.empty() && (counter || !d.counter_styp)) {
      w_.text(STYP, d.styp);
      w_.text(SID, d.sid);
    }
    w_.text(KODDO, "K" + std::to_string(100000000 + ops_ % 900000000));
    if (!d.sparzn.empty() && counter) {
      w_.text(SPARZN, d.sparzn);
      w_.logic(SPARID, true);
    } else {
      w_.logic(SPARID, false);
    }
    w_.logic(ZAMK, d.period <= 201411);
    w_.logic(EXPORT, false);
    w_.logic(PRENOS, false);
    w_.num(UZIVATEL, 2);
    if (d.deleted) w_.del();
    w_.end();
  }

  TableWriter& w_;
  uint32_t base_ = 0, extra_ = 0, doc_ = 0, ops_ = 0;
  int STARY, DAT, OBDOBI, UCET, STR, ZAK, MD, DAL, POZN, ID_OPERACE, DTYP, DID, STYP, SID, KODDO, SPARZN,
      SPARID, ZAMK, EXPORT, PRENOS, UZIVATEL, IPOZN;
};

// What later documents need of an invoice.
struct InvoiceRef {
  std::string id;
  int32_t date = 0;
  int period = 0;
  int64_t cis = 0, total = 0;
  uint32_t partner = 0, sbo = 0;
  char sme = 'O';
  std::string drufa;
  bool credit = false, deleted = false;
};

// ---------------------------------------------------- settings folder ----

void write_settings(const std::string& dir, DemoResult* res) {
  {
    TableWriter w(dir, "UZIVATEL");
    w.row({{"JM_ZRUSEN", L(false)}, {"JM_CISLO", N(1)}, {"JM_UZIV", C("Správce")},
           {"JM_HASH", C(md5_hex("admin"))}, {"JM_EMAIL", C("spravce@novakstavby.cz")}, {"ADMIN", L(true)},
           {"VERZE9", L(true)}});
    w.row({{"JM_ZRUSEN", L(false)}, {"JM_CISLO", N(2)}, {"JM_UZIV", C("Novák")}, {"JM_HASH", C(md5_hex("jihlava"))},
           {"JM_EMAIL", C("jan.novak@novakstavby.cz")}, {"JM_TEL", C("+420 602 123 456")}, {"VERZE9", L(true)}});
    // A user of the older form: the password still in plain text.
    w.row({{"JM_ZRUSEN", L(false)}, {"JM_CISLO", N(3)}, {"JM_UZIV", C("Dvořáková")}, {"JM_HESLO", C("ucetni")},
           {"JM_EMAIL", C("ucetni@novakstavby.cz")}, {"VERZE9", L(true)}});
    w.row({{"JM_ZRUSEN", L(false)}, {"JM_CISLO", N(4)}, {"JM_UZIV", C("Host")}, {"VERZE9", L(true)}});
    w.row({{"JM_ZRUSEN", L(true)}, {"JM_CISLO", N(5)}, {"JM_UZIV", C("Brigádník")},
           {"JM_HASH", C(md5_hex("leto2013"))}},
          true);
    w.finish(res);
  }
  {
    TableWriter w(dir, "PRG_NAST");
    w.row({{"VERZE", C("9.14.3")}, {"K_VERZI", L(true)}, {"STRU_NAST", N(1)}, {"AKTUAL", N(1)},
           {"POSL_AKT", D(2014, 11, 20)}, {"EML_PRG", C(soubory::kDefaultMakerAddress)}, {"EML_CHYBY", L(true)}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "FIRMY");
    w.row({{"JEDNOTKA", C(kCompany)}, {"CIS", C("DATA\\")}, {"UZIVATELE", C("1,2,3")}});
    w.row({{"JEDNOTKA", C("Novák - zkušební data")}, {"CIS", C("c:\\qb_soft\\jx2014v9\\pokus\\")},
           {"UZIVATELE", C("1")}});
    w.row({{"JEDNOTKA", C("Novák Jan - OSVČ")}, {"CIS", C("c:\\qb_soft\\jx2014v9\\osvc\\")},
           {"UZIVATELE", C("1,2")}},
          true);
    w.finish(res);
  }
}

// ----------------------------------------------- company settings ----

void write_company(const std::string& dir, DemoResult* res) {
  {
    TableWriter w(dir, "DOD");
    w.row({{"DNA1", C(kCompany)},
           {"DULI", C("Nádražní 1234/15")},
           {"DOBE", C("Jihlava")},
           {"DPSC", N(58601)},
           {"DICO", N(25678901)},
           {"DDIC", C("CZ25678901")},
           {"DTLF", C("+420 567 123 456")},
           {"DEMAIL", C("ucetni@novakstavby.cz")},
           {"DBAN", C("Komerční banka")},
           {"DUCT", C(kOurAccount)},
           {"DIBAN", C("CZ6501000000192000145399")},
           {"DBAN1", C("Komerční banka - EUR")},
           {"DUCT1", C(kOurEurAccount)},
           {"DBAN2", C("ČSOB")},
           {"DUCT2", C(kOurCsobAccount)},
           {"DBAN3", C("Česká spořitelna")},
           {"DUCT3", C(kOurZeroAccount)},
           {"DSPE", C("")},
           {"DSFAD", N(233)},
           {"DSFAO", N(215)},
           {"DOBD", N(201412)},
           {"DCDOK", N(812)},
           {"DOBDU", N(201412)},
           {"DSTR", L(true)},
           {"DZAK", L(true)},
           {"DPAU", N(5)},
           {"DDPH", L(true)},
           {"DSD1", N(15)},
           {"DSD2", N(21)},
           {"DSD3", N(0)},
           {"DSD1a", N(14)},
           {"DSD2a", N(20)},
           {"DOBDP", N(201412)},
           {"DOBDB", N(201412)},
           {"DOBDO", N(201412)},
           {"DOBDD", N(201412)},
           {"DOBDP_POR", N(201412)},
           {"DOBDB_POR", N(201412)},
           {"DCKNIHAS", C("c:\\qb_soft\\jx2013v9\\data\\")},
           {"FMTEXT", C("Novák 2014")},
           {"DOR1", C("Zapsáno v OR u KS v Brně, oddíl C")},
           {"DOR2", C("vložka 45678")},
           {"DOBDZP", N(201411)},
           {"DOBDZB", N(201411)},
           {"DOBDZO", N(201411)},
           {"DOBDZD", N(201411)},
           {"DOBDU1", N(201401)},
           {"DOBDU2", N(201412)},
           {"DOBDS1", N(201301)},
           {"DOBDS2", N(201312)},
           {"DCZAPOC", N(7)},
           {"DUZAPOC", N(39500000)},
           {"DEF_DDP", C("PZ")},
           {"DEF_DDN", C("NZ")},
           {"DEF_OF", C("OF")},
           {"DEF_DF", C("DF")},
           {"DEF_PO", C("01")},
           {"DEF_BA", C("01")},
           {"UCETKR_N", N(56300000)},
           {"UCETKR_V", N(66300000)},
           {"VER_PRG", C("9.14.3")},
           {"VER_STRU", N(38)},
           {"POSL_DOKL", C("OF0214")},
           {"KONV_UCTB", L(false)},
           {"DKURSY", L(true)}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "DODF");
    w.row({{"DFAK", N(214216)},
           {"DFVZ", N(1)},
           {"DFAP", N(2149004)},
           {"DFAZ", N(2148012)},
           {"DFA1", C("Fakturujeme Vám za provedené práce:")},
           {"DFAP1", C("Děkujeme za včasnou úhradu.\r\nZapsáno v OR u KS v Brně, oddíl C, vložka 45678.")},
           {"DSPL", N(14)},
           {"DBANP", C("Komerční banka")},
           {"DUCTP", C(kOurAccount)},
           {"DDRF", C("OF")},
           {"DDRP", C("OF")},
           {"DDDF", C("PZ")},
           {"DDDP", C("PZ")},
           {"DSTF", N(1)},
           {"DDPHF", L(false)},
           {"DZAOKRD", L(true)},
           {"DDRZ", C("ZF")},
           {"DDDZ", C("PZ")},
           {"UCTFAKT", L(true)},
           {"DCDDPL", N(17)},
           {"POZNDD", C("Daňový doklad k přijaté platbě")},
           {"DPATA1", C("Zapsáno v OR u KS v Brně")},
           {"POC_RADKU", N(40)},
           {"EMAIL_TX", C("Dobrý den,\r\nv příloze zasíláme fakturu.\r\nS pozdravem Novák stavby s.r.o.")},
           {"PROC_PEN", N(0.05)}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "DODN");
    w.row({{"DPHFU", C("Finanční úřad pro Kraj Vysočina")},
           {"DPHFU2", C("Územní pracoviště v Jihlavě")},
           {"DPHPOJ", C(kCompany)},
           {"DPHADR", C("Nádražní 1234/15, 586 01 Jihlava")},
           {"DPHCIN1", C("Provádění staveb, jejich změn a odstraňování")},
           {"DPHJME", C("Jan")},
           {"DPHPRIJ", C("Novák")},
           {"DPHOSO", C("jednatel")},
           {"DPOKRES", C("Jihlava")},
           {"DPSTAT", C("Česká republika")},
           {"DPHOBE", C("Jihlava")},
           {"DPHULI", C("Nádražní")},
           {"DPHCP", C("1234")},
           {"DPHPSC", C("58601")},
           {"DPHTEL", C("567123456")},
           {"DPHEMAIL", C("ucetni@novakstavby.cz")},
           {"DPHCFU", C("461")},
           {"DPHCFU2", C("3106")},
           {"DPHTYP", C("P")},
           {"DPHOKEC", N(412000)},
           {"DPOVVA", L(true)},
           {"DPOVRA", L(true)},
           {"DTZAPOCN", C("Zápočet vzájemných pohledávek")},
           {"DTZAPOC", C("Na základě § 1982 občanského zákoníku započítáváme:")},
           {"VYK_FORMA", C("společnost s ručením omezeným")},
           {"VYK_PREDM1", C("provádění staveb")},
           {"ZKR_FM", C("NOVAK")}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "DOD_XML");
    w.row({{"TISKOPIS", C("DPHDP3")}, {"HODNOTY", C("c_ufo=461\r\nc_pracufo=3106\r\ntyp_platce=P")}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "UDOD");
    w.row({{"UHLAV", C("Dovolujeme si Vás upozornit, že evidujeme tyto neuhrazené faktury:")},
           {"UPAT", C("Prosíme o úhradu do 10 dnů.\r\nS pozdravem")},
           {"UHLAV2", C("Opakovaně Vás upozorňujeme na neuhrazené faktury:")},
           {"UPAT2", C("V případě neuhrazení budeme nuceni účtovat penále.")},
           {"INV_NADPIS", C("Odsouhlasení pohledávek k 31.12.2014")}});
    w.finish(res);
  }
}

// ----------------------------------------------------- code lists ----

void write_code_lists(const std::string& dir, const std::vector<Partner>& partners, DemoResult* res) {
  {
    TableWriter w(dir, "SYUCTY");
    struct S { int n; const char* t; };
    const S syn[] = {{13, "Software"}, {22, "Samostatné movité věci"}, {82, "Oprávky k SMV"},
                     {112, "Materiál na skladě"}, {211, "Pokladna"}, {221, "Bankovní účty"},
                     {261, "Peníze na cestě"}, {311, "Odběratelé"}, {314, "Poskytnuté zálohy"},
                     {321, "Dodavatelé"}, {324, "Přijaté zálohy"}, {331, "Zaměstnanci"},
                     {336, "Zúčtování se SP a ZP"}, {341, "Daň z příjmů"}, {342, "Ostatní přímé daně"},
                     {343, "Daň z přidané hodnoty"}, {395, "Vnitřní zúčtování"}, {411, "Základní kapitál"},
                     {428, "Nerozdělený zisk"}, {431, "Výsledek hospodaření"}, {501, "Spotřeba materiálu"},
                     {502, "Spotřeba energie"}, {511, "Opravy a udržování"}, {512, "Cestovné"},
                     {518, "Ostatní služby"}, {521, "Mzdové náklady"}, {524, "Zákonné sociální pojištění"},
                     {551, "Odpisy DNM a DHM"}, {563, "Kurzové ztráty"}, {568, "Ostatní finanční náklady"},
                     {602, "Tržby z prodeje služeb"}, {604, "Tržby za zboží"}, {663, "Kurzové zisky"},
                     {701, "Počáteční účet rozvažný"}, {702, "Konečný účet rozvažný"}, {710, "Účet zisků a ztrát"}};
    for (const S& s : syn)
      w.row({{"SUCET", N(s.n)}, {"SNAZEV", C(s.t)}, {"SSTRED", L(s.n >= 500 && s.n < 700)},
             {"SZAKAZ", L(s.n >= 500 && s.n < 700)}, {"UZ_SPARZN", L(s.n == 311 || s.n == 321)}});
    w.row({{"SUCET", N(999)}, {"SNAZEV", C("Zrušený účet")}}, true);
    w.finish(res);
  }
  {
    TableWriter w(dir, "ANUCTY");
    struct A { int64_t n; const char* t; };
    const A an[] = {{21100100, "Pokladna Kč"}, {21100200, "Pokladna EUR"}, {22100100, "Běžný účet KB"},
                    {22100200, "Devizový účet EUR"}, {22100300, "Účet ČSOB"}, {22100400, "Účet Fio"},
                    {26100000, "Peníze na cestě"}, {31100000, "Odběratelé tuzemsko"},
                    {31100100, "Odběratelé EUR"}, {32100000, "Dodavatelé tuzemsko"},
                    {34312100, "DPH na vstupu 21%"}, {34312200, "DPH na vstupu 15%"},
                    {34322100, "DPH na výstupu 21%"}, {34322200, "DPH na výstupu 15%"},
                    {39500000, "Zápočty"}, {50100000, "Spotřeba materiálu"}, {50200000, "Spotřeba energie"},
                    {51200000, "Cestovné"}, {51800000, "Ostatní služby"}, {51800100, "Poštovné"},
                    {56300000, "Kurzové ztráty"}, {56800000, "Bankovní poplatky"},
                    {60200000, "Tržby ze stavebních prací"}, {60200100, "Tržby z projekce"},
                    {66300000, "Kurzové zisky"}};
    for (const A& a : an)
      w.row({{"AUCET", N(double(a.n))}, {"ANAZEV", C(a.t)}, {"POHYB_ANO", L(true)}});
    w.row({{"AUCET", N(99900000)}, {"ANAZEV", C("Zrušený analytický účet")}}, true);
    w.finish(res);
  }
  {
    TableWriter w(dir, "STR");
    w.row({{"SCIS", N(1)}, {"SNAZ", C("Správa")}});
    w.row({{"SCIS", N(2)}, {"SNAZ", C("Stavba Jihlava")}});
    w.row({{"SCIS", N(3)}, {"SNAZ", C("Projekce")}, {"VEDLEJSI", L(true)}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "UZAKAZ");
    w.row({{"ZCIS", C("Z14-001")}, {"ZNAZ", C("RD Třešť")}, {"ICO", N(27145678)}, {"OSOBA", C("Ing. Horák")}});
    w.row({{"ZCIS", C("Z14-002")}, {"ZNAZ", C("Škola Polná")}, {"ZUZAV", L(true)}, {"OSOBA", C("Jan Novák")}});
    w.row({{"ZCIS", C("Z14-003")}, {"ZNAZ", C("Sklad Humpolec")}, {"OSOBA", C("Jan Novák")}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "POKL");
    w.row({{"DRUPO", C("01")}, {"NAZPO", C("Pokladna Kč")}, {"UCTPO", N(21100100)}, {"STRPO", N(1)},
           {"UD1POP", N(34322200)}, {"UD2POP", N(34322100)}, {"UD1POV", N(34312200)}, {"UD2POV", N(34312100)},
           {"CISPO", L(false)}, {"CISPOP", N(125)}, {"CISPOV", N(310)}, {"ZUSTPO", N(15432.5)},
           {"OBDJP", N(201412)}, {"OBDJP_POR", N(201412)}, {"UZ_POKL", N(3)}, {"UZ_UCT", N(3)}});
    w.row({{"DRUPO", C("02")}, {"NAZPO", C("Pokladna EUR")}, {"UCTPO", N(21100200)}, {"STRPO", N(1)},
           {"CISPOP", N(12)}, {"CISPOV", N(31)}, {"ZUSTPO", N(9625)}, {"CIZMPO", L(true)}, {"MENAPO", C("EUR")},
           {"ZUSTMPO", N(350)}, {"OBDJP", N(201412)}, {"OBDJP_POR", N(201412)}});
    w.row({{"DRUPO", C("03")}, {"NAZPO", C("Pokladna stavba")}, {"UCTPO", N(21100300)}}, true);
    w.finish(res);
  }
  {
    // UCETB1 prefix, UCETB2 the number up to the old dash, UCETB3 the three
    // digits after it.
    TableWriter w(dir, "UCTYB");
    w.row({{"DRUUC", C("01")}, {"NAZUC", C("Komerční banka")}, {"UCETB1", N(19)}, {"UCETB2", N(2000145)},
           {"UCETB3", N(399)}, {"KODB", N(100)}, {"UCTUC", N(22100100)}, {"STRUC", N(1)}, {"UD2PLP", N(34322100)},
           {"UD2PLV", N(34312100)}, {"ZUSTUC", N(845123.5)}, {"OBDJB", N(201412)}, {"OBDJB_POR", N(201412)},
           {"IMP_ANO", L(true)}, {"POC_ROK", N(612400)}});
    w.row({{"DRUUC", C("02")}, {"NAZUC", C("KB - EUR")}, {"UCETB2", N(1234567)}, {"UCETB3", N(89)},
           {"KODB", N(100)}, {"UCTUC", N(22100200)}, {"STRUC", N(1)}, {"ZUSTUC", N(277250)}, {"CIZMUC", L(true)},
           {"MENAUC", C("EUR")}, {"ZUSTMUC", N(10000)}, {"OBDJB", N(201412)}, {"OBDJB_POR", N(201412)},
           {"POC_ROK", N(220000)}, {"POC_ROKM", N(8000)}});
    w.row({{"DRUUC", C("03")}, {"NAZUC", C("ČSOB")}, {"UCETB2", N(182735061)}, {"UCETB3", N(0)},
           {"KODB", N(300)}, {"UCTUC", N(22100300)}, {"STRUC", N(1)}, {"ZUSTUC", N(53210.8)},
           {"OBDJB", N(201412)}, {"OBDJB_POR", N(201412)}, {"POC_ROKM", N(125)}});
    // Merged, its number would no longer fit the ten digits of UCETB2.
    w.row({{"DRUUC", C("04")}, {"NAZUC", C("Fio banka")}, {"UCETB2", N(12345678)}, {"UCETB3", N(901)},
           {"KODB", N(2010)}, {"UCTUC", N(22100400)}, {"STRUC", N(1)}, {"ZUSTUC", N(1500)},
           {"OBDJB", N(201412)}, {"OBDJB_POR", N(201412)}});
    w.row({{"DRUUC", C("05")}, {"NAZUC", C("Zrušený účet")}, {"UCETB2", N(555444)}, {"UCETB3", N(333)},
           {"KODB", N(600)}},
          true);
    w.finish(res);
  }
  {
    TableWriter w(dir, "DRUFAKT");
    w.row({{"DRUFA", C("OF")}, {"NAZFA", C("Vydané faktury")}, {"UCTFA", N(31100000)}, {"STRFA", N(2)},
           {"SMEFA", C("O")}, {"PREFA", N(60200000)}, {"UD1FA", N(34322200)}, {"UD2FA", N(34322100)},
           {"VL_RADA", L(true)}, {"CISFA", N(216)}, {"KONFA", N(308)}, {"OBDJF", N(201412)}});
    w.row({{"DRUFA", C("FE")}, {"NAZFA", C("Vydané faktury EUR")}, {"UCTFA", N(31100100)}, {"STRFA", N(2)},
           {"SMEFA", C("O")}, {"PREFA", N(60200000)}, {"CISFA", N(14)}, {"CIZMFA", L(true)},
           {"MENAFA", C("EUR")}, {"OBDJF", N(201412)}});
    w.row({{"DRUFA", C("ZF")}, {"NAZFA", C("Zálohové faktury")}, {"UCTFA", N(32400000)}, {"SMEFA", C("O")},
           {"CISFA", N(12)}, {"ZALOHOVA", L(true)}, {"OBDJF", N(201412)}});
    w.row({{"DRUFA", C("DF")}, {"NAZFA", C("Přijaté faktury")}, {"UCTFA", N(32100000)}, {"STRFA", N(1)},
           {"SMEFA", C("D")}, {"PREFA", N(50100000)}, {"UD1FA", N(34312200)}, {"UD2FA", N(34312100)},
           {"CISFA", N(234)}, {"OBDJF", N(201412)}});
    w.row({{"DRUFA", C("XX")}, {"NAZFA", C("Zrušená řada")}, {"SMEFA", C("O")}, {"CISFA", N(3)}}, true);
    w.finish(res);
  }
  {
    TableWriter w(dir, "MENY");
    w.row({{"MENA", C("EUR")}, {"ZEME", C("Evropská měnová unie")}, {"MNOZST", N(1)}, {"KURS", N(27.725)}});
    w.row({{"MENA", C("USD")}, {"ZEME", C("USA")}, {"MNOZST", N(1)}, {"KURS", N(22.834)}});
    w.row({{"MENA", C("GBP")}, {"ZEME", C("Velká Británie")}, {"MNOZST", N(1)}, {"KURS", N(35.412)}});
    w.row({{"MENA", C("PLN")}, {"ZEME", C("Polsko")}, {"MNOZST", N(1)}, {"KURS", N(6.558)}});
    w.row({{"MENA", C("SKK")}, {"ZEME", C("Slovensko")}, {"MNOZST", N(100)}, {"KURS", N(82.1)}}, true);
    w.finish(res);
  }
  {
    TableWriter w(dir, "KURSY");
    int MENA = w.f("MENA"), DAT = w.f("DAT"), KURS = w.f("KURS"), RUCNE = w.f("RUCNE");
    int32_t from = xb::julian_from_ymd(2014, 1, 2), to = xb::julian_from_ymd(2015, 1, 9);
    for (int32_t jd = from; jd <= to; ++jd) {
      int dow = int((jd + 1) % 7);  // 0 Sunday
      if (dow == 0 || dow == 6) continue;
      int k = int(jd - from);
      w.begin();
      w.text(MENA, "EUR");
      w.date(DAT, jd);
      w.num(KURS, 27300 + (k * 37) % 450, 3);
      w.logic(RUCNE, false);
      w.end();
      w.begin();
      w.text(MENA, "USD");
      w.date(DAT, jd);
      w.num(KURS, 19900 + (k * 53) % 2900, 3);
      w.logic(RUCNE, k % 50 == 0);
      w.end();
    }
    w.finish(res);
  }
  {
    // Rates of the old years as well, for the VAT-rate rule of the new one.
    TableWriter w(dir, "CCENIK");
    struct P { const char* nar; const char* jm; int saz; double cena; int64_t ucet; };
    const P items[] = {{"Zednické práce", "hod", 21, 450, 60200000},  {"Projektová dokumentace", "ks", 21, 15000, 60200100},
                       {"Doprava materiálu", "km", 21, 32, 60200000}, {"Stavební práce - bytová výstavba", "m2", 15, 2800, 60200000},
                       {"Nájem lešení", "den", 20, 120, 60200000},    {"Drobný materiál", "ks", 14, 25, 60200000},
                       {"Odborná literatura", "ks", 10, 390, 60200000}, {"Záloha", "", 0, 0, 32400000}};
    int n = 1;
    for (const P& p : items)
      w.row({{"CCIS", N(n++)}, {"CNAR", C(p.nar)}, {"CJME", C(p.jm)}, {"CSAZ", N(p.saz)}, {"CCEN", N(p.cena)},
             {"CUCET", N(double(p.ucet))}, {"CSTR", N(2)}, {"CZALOHA", L(p.saz == 0)}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "DANDOK");
    w.row({{"DRUDD", C("PZ")}, {"NAZDD", C("Prodej základní")}, {"SMEDD", C("P")}, {"VYP_DPH", L(true)},
           {"R9_pr2", N(1)}, {"SHLASENI", L(true)}});
    w.row({{"DRUDD", C("PS")}, {"NAZDD", C("Prodej snížená")}, {"SMEDD", C("P")}, {"VYP_DPH", L(true)},
           {"R9_pr1", N(2)}});
    w.row({{"DRUDD", C("NZ")}, {"NAZDD", C("Nákup základní")}, {"SMEDD", C("N")}, {"VYP_DPH", L(true)},
           {"R9_od2", N(40)}});
    w.row({{"DRUDD", C("NS")}, {"NAZDD", C("Nákup snížená")}, {"SMEDD", C("N")}, {"VYP_DPH", L(true)},
           {"R9_od1", N(41)}});
    // The reverse-charge purchase is there already; the sale is not.
    w.row({{"DRUDD", C("AP")}, {"NAZDD", C("Nákup-režim PDP")}, {"SMEDD", C("N")}, {"PDP_ANO", L(true)},
           {"VYP_DPH", L(true)}, {"R9_pr1", N(44)}, {"R9_pr2", N(43)}, {"R9_od1", N(11)}, {"R9_od2", N(10)}});
    w.row({{"DRUDD", C("XX")}, {"NAZDD", C("Zrušený doklad")}, {"SMEDD", C("P")}}, true);
    w.finish(res);
  }
  {
    TableWriter w(dir, "DRUDOKL");
    w.row({{"DRUH", C("ID")}, {"NAZEV", C("Interní doklady")}, {"CISLO", N(45)}});
    w.row({{"DRUH", C("MZ")}, {"NAZEV", C("Mzdy")}, {"CISLO", N(12)}});
    w.row({{"DRUH", C("OD")}, {"NAZEV", C("Ostatní doklady")}, {"CISLO", N(8)}, {"IMP_ANO", L(true)}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "MRCESTY");
    w.row({{"MROK", N(2012)}, {"MCESTA", C("c:\\qb_soft\\jx2012v9\\data\\")}, {"DOBDU1", N(201201)},
           {"DOBDU2", N(201212)}});
    w.row({{"MROK", N(2013)}, {"MCESTA", C("c:\\qb_soft\\jx2013v9\\data\\")}, {"DOBDU1", N(201301)},
           {"DOBDU2", N(201312)}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "AFM");
    int FCIS = w.f("FCIS"), FNA1 = w.f("FNA1"), FULI = w.f("FULI"), FOBE = w.f("FOBE"), FPSC = w.f("FPSC"),
        FZEME = w.f("FZEME"), FICO = w.f("FICO"), FDIC = w.f("FDIC"), FUCT = w.f("FUCT"), FSPL = w.f("FSPL"),
        FDPH = w.f("FDPH"), FEMAIL1 = w.f("FEMAIL1"), PL_UCET = w.f("PL_UCET"), ID_ODBYT = w.f("ID_ODBYT"),
        FUCT2 = w.f("FUCT2"), FPOZN = w.f("FPOZN"), FJME = w.f("FJME");
    for (uint32_t i = 0; i < partners.size(); ++i) {
      const Partner& p = partners[i];
      w.begin();
      w.num(FCIS, int64_t(i) + 1);
      w.text(FNA1, p.name);
      w.text(FULI, p.street);
      w.text(FOBE, p.city);
      w.num(FPSC, p.psc);
      w.text(FZEME, "Česká republika");
      w.num(FICO, p.ico);
      w.text(FDIC, p.dic);
      w.text(FUCT, p.account);
      if (i % 7 == 3) w.text(FUCT2, old_account(i + 1000));
      w.text(PL_UCET, p.account);
      w.num(FSPL, 14);
      w.logic(FDPH, true);
      w.text(FJME, pick(kSurnames, i * 3));
      w.text(FEMAIL1, "info@firma" + std::to_string(i + 1) + ".cz");
      w.num(ID_ODBYT, int64_t(i) + 1001);
      if (i % 11 == 5) w.memo(FPOZN, "Platí se zpožděním, upomínat.");
      if (i % 37 == 36) w.del();
      w.end();
    }
    w.finish(res);
  }
  {
    TableWriter w(dir, "PREDKB");
    w.row({{"UCETPK", C("2400-123/2010")}, {"NAZEVPK", C("Nájem kanceláře")}, {"KSPK", N(308)},
           {"AUCETPK", N(51800000)}, {"STRPK", N(1)}, {"CASPL", N(-12100)}, {"TYPPL", C("U")}});
    w.row({{"UCETPK", C("35-4037640267/0100")}, {"NAZEVPK", C("Energie ČEZ")}, {"KSPK", N(308)},
           {"AUCETPK", N(50200000)}, {"STRPK", N(1)}, {"TYPPL", C("U")}});
    w.row({{"UCETPK", C("1234-567/0300")}, {"NAZEVPK", C("Pojištění vozidel")}, {"AUCETPK", N(51800000)},
           {"TYPPL", C("U")}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "FAKTVZ");
    w.row({{"CISVZ", N(1)}, {"OZNFAK", C("Faktura EUR")}, {"NAPFAK", C("RECHNUNG - STEUERBELEG")},
           {"NAPDOD", C("LIEFERANT")}, {"NAPODB", C("KUNDE")}, {"NAPBANK", C("Komerční banka")},
           {"NAPUCT", C(kOurEurAccount)}, {"NAPSWIFT", C("KOMBCZPP")}, {"NAPIBAN", C("CZ65010000001234567089")}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "FA_VZORY");
    w.row({{"NAZEV", C("Nájem lešení - měsíční")}, {"DRUFA", C("OF")}, {"SMEFA", C("O")}, {"CASFA", N(12100)},
           {"AD1FA", C(partners.empty() ? "" : partners[0].name)}, {"AD2FA", C("Nájem lešení")},
           {"UCTFA", C("123456-789/0600")}, {"ANUFA", N(31100000)}, {"CASFA2", N(10000)}, {"DANFA2", N(2100)},
           {"DDDFA", C("PZ")}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "UHRADYK");
    w.row({{"CISFA", N(2014001)}, {"CASFA", N(12100)}, {"ZBYFA", N(12100)}, {"SPLFA", D(2015, 1, 15)},
           {"AD1FA", C("Leasing vozidla")}, {"UCTFA", C("987654-321/0800")}, {"KONFA", N(308)}});
    w.row({{"CISFA", N(2014002)}, {"CASFA", N(4500)}, {"ZBYFA", N(4500)}, {"SPLFA", D(2015, 1, 20)},
           {"AD1FA", C("Nájem kanceláře")}, {"UCTFA", C("2400-123/2010")}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "UHRADYO");
    w.row({{"ANO", C("A")}, {"DRUFA", C("DF")}, {"SBOFA", N(230)}, {"CISFA", N(7700123)}, {"CASFA", N(8470)},
           {"ZBYFA", N(8470)}, {"DATFA", D(2014, 12, 31)}, {"AD1FA", C("Elektro Dvořák")},
           {"UCTFA", C("445566-778/0100")}, {"ZRUFA", L(false)}});
    w.finish(res);
  }
  // Invoices being entered by hand or imported, with their postings.
  for (const char* t : {"FAKTURYR", "FAKTURYD", "FAKTURYN"}) {
    const std::string name = t;
    const bool received = name == "FAKTURYD";
    const char* dt = received ? "DOKLFD" : name == "FAKTURYN" ? "DOKLFN" : "DOKLFR";
    TableWriter w(dir, t);
    TableWriter dw(dir, dt);
    const int rows = name == "FAKTURYN" ? 1 : 2;
    for (int k = 0; k < rows; ++k) {
      const Partner& p = partners[size_t(k * 3 + (received ? 1 : 0)) % partners.size()];
      std::string kod = std::string(received ? "KD" : "KR") + std::to_string(14120001 + k);
      double base = 10000 + 2500 * k, vat = base * 0.21;
      w.row({{"ID", C("")}, {"OBDFA", N(201412)}, {"SBOFA", N(k + 1)}, {"DRUFA", C(received ? "DF" : "OF")},
             {"NAZDFA", C(received ? "Přijaté faktury" : "Vydané faktury")}, {"SMEFA", C(received ? "D" : "O")},
             {"CISFA", N(received ? 88001234 + k : 2141009001 + k)}, {"CASFA", N(base + vat)},
             {"PRIFA", D(2014, 12, 29)}, {"DATFA", D(2015, 1, 12)}, {"DUZPFA", D(2014, 12, 29)},
             {"AD1FA", C(p.name)}, {"AD2FA", C(pick(kPurposes, uint32_t(k)))},
             {"UCTFA", C(k == 0 ? old_account(uint32_t(900 + k)) : p.account)},
             {"ANUFA", N(received ? 32100000 : 31100000)}, {"STRFA", N(2)}, {"CFMFA", N(k * 3 + 1)},
             {"ICOFA", N(double(p.ico))}, {"DDDFA", C(received ? "NZ" : "PZ")}, {"CASFA2", N(base)},
             {"DANFA2", N(vat)}, {"DIC", C(p.dic)}, {"KODFA", C(kod)}, {"ZRUFA", L(false)}, {"ZUCFA", L(false)}});
      dw.row({{"DAT", D(2014, 12, 29)}, {"OBDOBI", N(201412)}, {"UCET", N(received ? 32100000 : 31100000)},
              {"STR", N(2)}, {received ? "DAL" : "MD", N(base + vat)}, {"POZN", C(p.name)}, {"KODDO", C(kod)}});
      dw.row({{"DAT", D(2014, 12, 29)}, {"OBDOBI", N(201412)}, {"UCET", N(received ? 50100000 : 60200000)},
              {"STR", N(2)}, {received ? "MD" : "DAL", N(base)}, {"POZN", C(p.name)}, {"KODDO", C(kod)}});
      dw.row({{"DAT", D(2014, 12, 29)}, {"OBDOBI", N(201412)}, {"UCET", N(received ? 34312100 : 34322100)},
              {"STR", N(2)}, {received ? "MD" : "DAL", N(vat)}, {"POZN", C("DPH")}, {"KODDO", C(kod)}});
    }
    w.finish(res);
    dw.finish(res);
  }
  {
    // Opening balances of the ledger of open invoices.
    TableWriter w(dir, "FA_POC");
    for (int k = 0; k < 3; ++k) {
      const Partner& p = partners[size_t(k * 5) % partners.size()];
      w.row({{"ID", C(doc_id(k == 1 ? 'D' : 'O', 9000000 + uint32_t(k)))}, {"OBDFA", N(201401)},
             {"SBOFA", N(k + 1)}, {"DRUFA", C(k == 1 ? "DF" : "OF")}, {"SMEFA", C(k == 1 ? "D" : "O")},
             {"CISFA", N(2131000400 + k)}, {"CASFA", N(15125 + 1000 * k)}, {"ZBYFA", N(15125 + 1000 * k)},
             {"DATFA", D(2014, 1, 10)}, {"AD1FA", C(p.name)}, {"UCTFA", C(old_account(uint32_t(700 + k)))},
             {"ZUCFA", L(true)}, {"ANUFA", N(k == 1 ? 32100000 : 31100000)}, {"CFMFA", N(k * 5 + 1)}});
    }
    w.finish(res);
  }
  {
    TableWriter w(dir, "NAST_VF");
    w.row({{"CIS", N(1)}, {"NAZEV", C("Faktura")}, {"DRUFA", C("OF")}, {"DDDFA", C("PZ")}, {"BANK_UCET", N(1)},
           {"STR", N(2)}, {"PATA", C("Děkujeme za Vaši objednávku.")}});
    w.row({{"CIS", N(2)}, {"NAZEV", C("Zálohová faktura")}, {"TYPD", N(1)}, {"DRUFA", C("ZF")},
           {"DDDFA", C("PZ")}, {"BANK_UCET", N(1)}});
    w.row({{"CIS", N(3)}, {"NAZEV", C("Faktura EUR")}, {"DRUFA", C("FE")}, {"DDDFA", C("PZ")},
           {"BANK_UCET", N(2)}, {"JAZYK_FA", N(1)}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "NASTIMP");
    w.row({{"NAZEV", C("Import výpisů KB")}, {"TYPIMP", N(2)}, {"DRUHIMP", N(1)}, {"SOUBVF", C("c:\\kb\\vypisy.gpc")},
           {"SOUBEX", C("kb_gpc.exe")}, {"MAZAT", L(false)}});
    w.row({{"NAZEV", C("Faktury z odbytu")}, {"TYPIMP", N(1)}, {"SOUBVF", C("c:\\odbyt\\fakt.dbf")},
           {"SOUBUC", C("c:\\odbyt\\pred.dbf")}, {"DRF0", C("OF")}, {"DRD0", C("PZ")}, {"STR", N(2)}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "FILTRY");
    w.row({{"FORM", C("FAKTURY")}, {"ID", N(1)}, {"NAZEV", C("Neuhrazené")}, {"POZICE", N(1)}, {"POLE", C("ZRUFA")},
           {"RELACE", C("=")}, {"HODNOTA1", C(".F.")}, {"UZIVATEL", N(2)}, {"podminka", C("!ZRUFA")},
           {"napis", C("Neuhrazené faktury")}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "CFG_FORM");
    w.row({{"UZIVATEL", N(2)}, {"FORM", C("FAKTURY")}, {"DRUH", C("G")}, {"NAZEV", C("Sloupce")},
           {"HODNOTY", C("SBOFA=60\r\nAD1FA=180\r\nCASFA=90")}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "OST_AKCE");
    w.row({{"PORADI", N(1)}, {"NAZEV", C("Export do banky")}, {"PRG", C("c:\\kb\\export.exe")},
           {"UZIVATELE", C("1,2")}});
    w.finish(res);
  }
  {
    TableWriter w(dir, "BLOKYPOH");
    w.row({{"DRUBL", C("SD")}, {"NAZBL", C("Soudní vymáhání")}, {"U_SOUDU", L(true)}});
    w.row({{"DRUBL", C("KO")}, {"NAZBL", C("Konkurz")}, {"KONKURZ", L(true)}});
    w.finish(res);
  }
  for (const char* vyk : {"VYSL1", "ROZV1"}) {
    TableWriter w(dir, vyk);
    bool vysl = std::string(vyk) == "VYSL1";
    w.row({{"RADEK", N(1)}, {"OZN", C("I.")}, {"NAZEV", C(vysl ? "Tržby za prodej zboží" : "AKTIVA CELKEM")},
           {"NAZEVN", C(vysl ? "Umsatzerlöse" : "AKTIVA INSGESAMT")}, {"NAZEVA", C(vysl ? "Revenue" : "TOTAL ASSETS")}});
    w.row({{"RADEK", N(2)}, {"OZN", C("A.")}, {"NAZEV", C(vysl ? "Náklady vynaložené na prodané zboží" : "Dlouhodobý majetek")},
           {"S1", N(1)}, {"Z1", C("+")}});
    w.row({{"RADEK", N(3)}, {"OZN", C("+")}, {"NAZEV", C(vysl ? "Obchodní marže" : "Oběžná aktiva")}, {"S1", N(1)},
           {"Z1", C("+")}, {"TZ", L(true)}});
    w.finish(res);
  }
}

// ------------------------------------------------------ documents ----

void write_documents(const std::string& dir, const DemoSize& size, const std::vector<Partner>& partners,
                     DemoResult* res) {
  const uint32_t P = std::max<uint32_t>(1, uint32_t(partners.size()));
  TableWriter jw(dir, "HLAKNIF");
  Journal journal(jw, size, size.invoices + size.cash + size.bank);
  std::vector<InvoiceRef> issued, received;
  issued.reserve(size.invoices * 5 / 9 + 8);
  received.reserve(size.invoices * 4 / 9 + 8);

  // Invoices.
  {
    TableWriter w(dir, "FAKTURY");
    const int ID = w.f("ID"), OBDFA = w.f("OBDFA"), SBOFA = w.f("SBOFA"), DRUFA = w.f("DRUFA"),
              SMEFA = w.f("SMEFA"), CISFA = w.f("CISFA"), CASFA = w.f("CASFA"), STAVFA = w.f("STAVFA"),
              STAVFAS = w.f("STAVFAS"), ZBYFA = w.f("ZBYFA"), ZRUFA = w.f("ZRUFA"), ZALOHOVA = w.f("ZALOHOVA"),
              PRIFA = w.f("PRIFA"), DATFA = w.f("DATFA"), DUZPFA = w.f("DUZPFA"), AD1FA = w.f("AD1FA"),
              AD2FA = w.f("AD2FA"), UCTFA = w.f("UCTFA"), ZUCFA = w.f("ZUCFA"), ANUFA = w.f("ANUFA"),
              STRFA = w.f("STRFA"), ZAKFA = w.f("ZAKFA"), CFMFA = w.f("CFMFA"), ICOFA = w.f("ICOFA"),
              DDDFA = w.f("DDDFA"), CASFA1 = w.f("CASFA1"), CASFA2 = w.f("CASFA2"), DANFA1 = w.f("DANFA1"),
              DANFA2 = w.f("DANFA2"), DDPRIZ = w.f("DDPRIZ"), DDOBDFA = w.f("DDOBDFA"), DIC = w.f("DIC"),
              ZPUFA = w.f("ZPUFA"), OZBFA = w.f("OZBFA"), POBDFA = w.f("POBDFA"), ZPLFA = w.f("ZPLFA"),
              PCAFA = w.f("PCAFA"), CIZMFA = w.f("CIZMFA"), MENAFA = w.f("MENAFA"), CASMFA = w.f("CASMFA"),
              KURSFA = w.f("KURSFA"), ZBYFAM = w.f("ZBYFAM"), DOBROPIS = w.f("DOBROPIS"),
              UZIVATEL = w.f("UZIVATEL"), PLCFA = w.f("PLCFA"), ID_ODBFM = w.f("ID_ODBFM");
    Spread sp(size.invoices);
    Rng rng(11);
    uint32_t seq_o[2] = {0, 0}, seq_d[2] = {0, 0}, seq_e[2] = {0, 0}, seq_z[2] = {0, 0};
    for (uint32_t i = 0; i < size.invoices; ++i) {
      const bool jan = sp.january(i);
      const int y = jan ? 1 : 0;
      const int32_t date = sp.date(i);
      const int period = period_of(date);
      const bool is_issued = i % 9 < 5;
      const uint32_t pn = rng.below(P);
      const Partner& p = partners[pn % partners.size()];
      InvoiceRef r;
      r.date = date;
      r.period = period;
      r.partner = pn;
      r.sme = is_issued ? 'O' : 'D';
      bool eur = false, advance = false;
      if (is_issued) {
        eur = i % 15 == 7;
        advance = !eur && i % 40 == 21;
        r.drufa = eur ? "FE" : advance ? "ZF" : "OF";
        r.sbo = eur ? ++seq_e[y] : advance ? ++seq_z[y] : ++seq_o[y];
        r.cis = (jan ? 215 : 214) * int64_t(10000000) + (eur ? 2 : advance ? 3 : 1) * int64_t(1000000) + r.sbo;
        r.credit = !eur && !advance && i % 47 == 5;
      } else {
        r.drufa = "DF";
        r.sbo = ++seq_d[y];
        r.cis = 1000000 + (int64_t(i) * 7907) % 8999999;
      }
      const bool no_id = (jan && (i - sp.old_count) % 20 == 0) || (!jan && i % 50 == 25);
      r.id = no_id ? "" : doc_id(r.sme, i + 1);
      r.deleted = i % 89 == 44;

      const bool reduced = i % 6 == 5;
      int64_t base = (50000 + int64_t(rng.below(20000000))) / 100 * 100;  // whole crowns
      int64_t vat = base * (reduced ? 15 : 21) / 100;
      if (r.credit) {
        base = -base / 4;
        vat = base * 21 / 100;
      }
      int64_t total = base + vat;
      r.total = total;

      // Paid, unpaid, partly paid; December is paid less often.
      int month = period % 100;
      int m = int(i % 10);
      bool paid = m <= 5 || m >= 8;
      if (!jan && month == 12 && m <= 3) paid = false;
      int64_t left = paid ? 0 : (m == 7 ? total * 4 / 10 : total);
      if (jan) left = total, paid = false;
      bool booked = jan ? (i % 2 == 0) : i % 211 != 17;
      int vat_period = period;
      // Received in December, claimed in the January VAT return.
      if (!jan && !is_issued && month == 12 && m == 8) vat_period = 201501, paid = true, left = 0;

      w.begin();
      w.text(ID, r.id);
      w.num(OBDFA, period);
      w.num(SBOFA, r.sbo);
      w.text(DRUFA, r.drufa);
      w.text(SMEFA, std::string(1, r.sme));
      w.num(CISFA, r.cis);
      w.money(CASFA, total);
      w.num(STAVFA, booked ? 2 : 0);
      w.num(STAVFAS, paid ? 2 : left != total ? 1 : 0);
      w.money(ZBYFA, left);
      w.logic(ZRUFA, paid);
      w.logic(ZALOHOVA, advance);
      w.logic(PLCFA, paid && !is_issued);
      w.date(PRIFA, date);
      w.date(DATFA, date + 14);
      w.date(DUZPFA, date);
      w.text(AD1FA, p.name);
      w.text(AD2FA, r.credit ? "Dobropis k faktuře" : pick(kPurposes, i));
      w.text(UCTFA, p.account);
      w.logic(ZUCFA, booked);
      w.num(ANUFA, is_issued ? (eur ? 31100100 : 31100000) : 32100000);
      w.num(STRFA, 1 + i % 3);
      if (i % 4 == 1) w.text(ZAKFA, i % 8 == 1 ? "Z14-001" : "Z14-003");
      w.num(CFMFA, pn + 1);
      w.num(ICOFA, p.ico);
      w.text(DDDFA, is_issued ? (reduced ? "PS" : "PZ") : (reduced ? "NS" : "NZ"));
      w.money(reduced ? CASFA1 : CASFA2, base);
      w.money(reduced ? DANFA1 : DANFA2, vat);
      w.num(DDPRIZ, booked ? 1 : 0);
      w.num(DDOBDFA, booked ? vat_period : 0);
      w.text(DIC, p.dic);
      if (paid) {
        int32_t pay = date + 5 + int32_t(i % 20);
        w.text(ZPUFA, i % 6 == 0 ? "P" : "B");
        w.text(OZBFA, "01");
        w.num(POBDFA, period_of(pay));
        w.date(ZPLFA, pay);
        w.money(PCAFA, total);
      }
      if (eur) {
        w.logic(CIZMFA, true);
        w.text(MENAFA, "EUR");
        w.money(CASMFA, total * 1000 / 27725);
        w.num(KURSFA, 27725, 3);
        w.money(ZBYFAM, left * 1000 / 27725);
      }
      if (r.credit) w.num(DOBROPIS, 1);
      else if (is_issued && i % 53 == 9) w.num(DOBROPIS, 2);
      w.num(UZIVATEL, 2);
      if (is_issued) w.num(ID_ODBFM, int64_t(pn) + 1001);
      if (r.deleted) w.del();
      w.end();

      Journal::Doc d;
      d.dtyp = is_issued ? "FO" : "FD";
      d.did = r.id;
      d.date = date;
      d.period = period;
      d.str = 1 + int(i % 3);
      d.pozn = std::string(pick(kPurposes, i)) + " " + std::to_string(r.cis);
      d.sparzn = std::to_string(r.cis);
      d.deleted = r.deleted;
      d.total = total;
      d.vat = vat;
      if (is_issued) {
        d.first = eur ? 31100100 : 31100000;
        d.first_md = true;
        d.base_acct = i % 5 == 2 ? 60200100 : 60200000;
        d.vat_acct = reduced ? 34322200 : 34322100;
      } else {
        d.first = 32100000;
        d.first_md = false;
        d.base_acct = i % 3 == 0 ? 51800000 : 50100000;
        d.vat_acct = reduced ? 34312200 : 34312100;
      }
      journal.write(d, journal.lines_for(3));
      (is_issued ? issued : received).push_back(std::move(r));
    }
    w.finish(res);
  }

  auto invoice_for = [&](bool issued_side, uint32_t k) -> const InvoiceRef* {
    const auto& v = issued_side ? issued : received;
    if (v.empty()) return nullptr;
    return &v[(uint64_t(k) * 7919) % v.size()];
  };

  // Cash documents.
  {
    TableWriter w(dir, "POKLADNA");
    const int ID = w.f("ID"), HLAV = w.f("HLAV"), IDH = w.f("IDH"), DPOR = w.f("DPOR"), OBDPO = w.f("OBDPO"),
              CVUPO = w.f("CVUPO"), OZNPO = w.f("OZNPO"), TYPPO = w.f("TYPPO"), DATPO = w.f("DATPO"),
              CASPOP = w.f("CASPOP"), CASPOV = w.f("CASPOV"), STAVPO = w.f("STAVPO"), ZBYPO = w.f("ZBYPO"),
              ZRUPO = w.f("ZRUPO"), CFMPO = w.f("CFMPO"), NAZPO = w.f("NAZPO"), NAZ2PO = w.f("NAZ2PO"),
              STAPO = w.f("STAPO"), ANUPO = w.f("ANUPO"), STRPO = w.f("STRPO"), DDDPO = w.f("DDDPO"),
              CASPO2 = w.f("CASPO2"), DANPO2 = w.f("DANPO2"), CISPO = w.f("CISPO"), DDPRIZ = w.f("DDPRIZ"),
              DDOBDPO = w.f("DDOBDPO"), DUZPPO = w.f("DUZPPO"), FAKPO = w.f("FAKPO"), DRFPO = w.f("DRFPO"),
              FOBDPO = w.f("FOBDPO"), CIZMPO = w.f("CIZMPO"), MENAPO = w.f("MENAPO"), CASPOPM = w.f("CASPOPM"),
              CASPOVM = w.f("CASPOVM"), KURSPO = w.f("KURSPO"), ZBYPOM = w.f("ZBYPOM"),
              UZIVATEL = w.f("UZIVATEL"), UZ_POKL = w.f("UZ_POKL"), DIC = w.f("DIC");
    Spread sp(size.cash);
    Rng rng(23);
    uint32_t seq[2][2] = {{0, 0}, {0, 0}};
    for (uint32_t i = 0; i < size.cash; ++i) {
      const bool jan = sp.january(i);
      const int32_t date = sp.date(i);
      const int period = period_of(date);
      const bool eur = i % 10 == 9;
      const bool receipt = i % 3 == 0;
      const char* typ = i % 4 == 0 ? "F" : i % 4 == 1 ? "D" : "U";
      const InvoiceRef* inv = typ[0] == 'F' ? invoice_for(receipt, i) : nullptr;
      if (typ[0] == 'F' && !inv) typ = "U";
      const uint32_t pn = inv ? inv->partner : rng.below(P);
      const Partner& p = partners[pn % partners.size()];
      int64_t amount = (10000 + int64_t(rng.below(2500000))) / 100 * 100;
      if (inv && inv->total > 0 && inv->total < 5000000) amount = inv->total;
      const bool open = jan || (!jan && i + 3 >= sp.old_count);  // last of December not closed
      const std::string id = (jan && (i - sp.old_count) % 20 == 1) ? "" : doc_id('P', i + 1);
      const bool deleted = i % 97 == 13;
      const uint32_t cv = ++seq[jan ? 1 : 0][eur ? 1 : 0];

      w.begin();
      w.text(ID, id);
      w.logic(HLAV, true);
      w.text(IDH, id);
      w.num(DPOR, 1);
      w.num(OBDPO, period);
      w.num(CVUPO, cv);
      w.text(OZNPO, eur ? "02" : "01");
      w.text(TYPPO, typ);
      w.date(DATPO, date);
      w.money(receipt ? CASPOP : CASPOV, amount);
      w.num(STAVPO, open ? 0 : 2);
      w.money(ZBYPO, open ? amount : 0);
      w.logic(ZRUPO, !open);
      w.logic(STAPO, !open);
      w.num(CFMPO, pn + 1);
      w.text(NAZPO, p.name);
      w.text(NAZ2PO, typ[0] == 'F' ? "Úhrada faktury" : pick(kCashTexts, i));
      w.num(ANUPO, eur ? 21100200 : 21100100);
      w.num(STRPO, 1);
      int64_t vat = 0;
      if (typ[0] == 'D') {
        int64_t base = amount * 100 / 121;
        vat = amount - base;
        w.text(DDDPO, receipt ? "PZ" : "NZ");
        w.money(CASPO2, base);
        w.money(DANPO2, vat);
        w.num(DDPRIZ, 1);
        w.num(DDOBDPO, period);
        w.date(DUZPPO, date);
        w.text(DIC, p.dic);
      }
      if (inv) {
        w.num(CISPO, inv->cis);
        w.num(FAKPO, inv->sbo);
        w.text(DRFPO, inv->drufa);
        w.num(FOBDPO, inv->period);
      }
      if (eur) {
        w.logic(CIZMPO, true);
        w.text(MENAPO, "EUR");
        w.money(receipt ? CASPOPM : CASPOVM, amount * 10 / 275);
        w.num(KURSPO, 27500, 3);
        if (open) w.money(ZBYPOM, amount * 10 / 275);
      }
      w.num(UZIVATEL, 3);
      w.num(UZ_POKL, 3);
      if (deleted) w.del();
      w.end();

      Journal::Doc d;
      d.dtyp = receipt ? "PP" : "PV";
      d.did = id;
      d.date = date;
      d.period = period;
      d.pozn = typ[0] == 'F' ? "Úhrada " + std::to_string(inv->cis) : pick(kCashTexts, i);
      d.deleted = deleted;
      d.first = eur ? 21100200 : 21100100;
      d.first_md = receipt;
      d.total = amount;
      d.vat = vat;
      if (inv) {
        d.styp = inv->sme == 'D' ? "FD" : "FO";
        d.sid = inv->id;
        d.sparzn = std::to_string(inv->cis);
        d.base_acct = inv->sme == 'D' ? 32100000 : 31100000;
      } else {
        d.base_acct = receipt ? 60200000 : (i % 5 == 0 ? 51200000 : 50100000);
        d.vat_acct = receipt ? 34322100 : 34312100;
      }
      journal.write(d, journal.lines_for(2));
    }
    w.finish(res);
  }

  // Bank payments.
  {
    TableWriter w(dir, "PLATBY");
    const int ID = w.f("ID"), OBDPL = w.f("OBDPL"), BANPL = w.f("BANPL"), CVUPL = w.f("CVUPL"),
              CISPL = w.f("CISPL"), CASPL = w.f("CASPL"), STAVPL = w.f("STAVPL"), ZBYPL = w.f("ZBYPL"),
              ZRUPL = w.f("ZRUPL"), DATPL = w.f("DATPL"), ADRPL = w.f("ADRPL"), UCTPL = w.f("UCTPL"),
              KONPL = w.f("KONPL"), STAPL = w.f("STAPL"), ANUPL = w.f("ANUPL"), STRPL = w.f("STRPL"),
              TYPPL = w.f("TYPPL"), FAKPL = w.f("FAKPL"), DRFPL = w.f("DRFPL"), FOBDPL = w.f("FOBDPL"),
              CIZMPL = w.f("CIZMPL"), MENAPL = w.f("MENAPL"), CASPLM = w.f("CASPLM"), KURSPL = w.f("KURSPL"),
              ZBYPLM = w.f("ZBYPLM"), CFMPL = w.f("CFMPL"), SALDO = w.f("SALDO"), UZIVATEL = w.f("UZIVATEL");
    Spread sp(size.bank);
    Rng rng(37);
    uint32_t seq[2][3] = {{0, 0, 0}, {0, 0, 0}};
    for (uint32_t i = 0; i < size.bank; ++i) {
      const bool jan = sp.january(i);
      const int32_t date = sp.date(i);
      const int period = period_of(date);
      const int acct = i % 10 < 8 ? 0 : i % 10 == 8 ? 1 : 2;
      const bool fee = i % 7 == 3;
      const bool incoming = !fee && i % 2 == 0;
      const InvoiceRef* inv = fee ? nullptr : invoice_for(incoming, i * 3 + 1);
      const uint32_t pn = inv ? inv->partner : 0;
      const Partner& p = partners[pn % partners.size()];
      int64_t amount = fee ? 8500 : inv ? std::abs(inv->total) : 100000;
      int64_t signed_amount = incoming ? amount : -amount;
      const std::string id = (jan && (i - sp.old_count) % 20 == 2) ? "" : doc_id('B', i + 1);
      const bool deleted = i % 97 == 41;
      const uint32_t s = seq[jan ? 1 : 0][acct]++;
      const int64_t cv = int64_t((s / 400 + 1) % 1000) * 1000 + s % 400 + 1;

      w.begin();
      w.text(ID, id);
      w.num(OBDPL, period);
      w.text(BANPL, acct == 0 ? "01" : acct == 1 ? "02" : "03");
      w.num(CVUPL, cv);
      if (inv) w.num(CISPL, inv->cis);
      w.money(CASPL, signed_amount);
      w.num(STAVPL, jan ? 0 : 2);
      w.money(ZBYPL, jan ? signed_amount : 0);
      w.logic(ZRUPL, !jan);
      w.date(DATPL, date);
      w.text(ADRPL, fee ? "Poplatky za vedení účtu" : p.name);
      if (!fee) w.text(UCTPL, p.account);
      w.num(KONPL, incoming ? 308 : 558);
      w.logic(STAPL, !jan);
      w.num(ANUPL, acct == 0 ? 22100100 : acct == 1 ? 22100200 : 22100300);
      w.num(STRPL, 1);
      w.text(TYPPL, fee ? "U" : "F");
      if (inv) {
        w.num(FAKPL, inv->sbo);
        w.text(DRFPL, inv->drufa);
        w.num(FOBDPL, inv->period);
        w.num(CFMPL, pn + 1);
        w.text(SALDO, inv->sme == 'D' ? "D" : "O");
      }
      if (acct == 1) {
        w.logic(CIZMPL, true);
        w.text(MENAPL, "EUR");
        w.money(CASPLM, signed_amount * 10 / 275);
        w.num(KURSPL, 27500, 3);
        if (jan) w.money(ZBYPLM, signed_amount * 10 / 275);
      }
      w.num(UZIVATEL, 2);
      if (deleted) w.del();
      w.end();

      Journal::Doc d;
      d.dtyp = signed_amount > 0 ? "BP" : "BV";
      d.did = id;
      d.date = date;
      d.period = period;
      d.pozn = fee ? "Poplatky" : p.name;
      d.deleted = deleted;
      d.first = acct == 0 ? 22100100 : acct == 1 ? 22100200 : 22100300;
      d.first_md = incoming;
      d.total = amount;
      if (inv) {
        d.styp = inv->sme == 'D' ? "FD" : "FO";
        d.sid = inv->id;
        d.sparzn = std::to_string(inv->cis);
        d.base_acct = inv->sme == 'D' ? 32100000 : 31100000;
      } else {
        d.base_acct = 56800000;
      }
      journal.write(d, journal.lines_for(2));
    }
    w.finish(res);
  }
  jw.finish(res);

  // Copies of issued invoices with their items and references.
  {
    TableWriter w(dir, "OPISY");
    TableWriter zb(dir, "OPISY_ZB");
    TableWriter fa(dir, "OPISY_FA");
    const int ID = w.f("ID"), DRU = w.f("DRU"), DAT = w.f("DAT"), CIS = w.f("CIS"), OCASTKA = w.f("OCASTKA"),
              OCAS2 = w.f("OCAS2"), ODAN2 = w.f("ODAN2"), SD1 = w.f("SD1"), SD2 = w.f("SD2"), ADR1 = w.f("ADR1"),
              OZBOZI = w.f("OZBOZI"), OTYP = w.f("OTYP"), ONAST_VF = w.f("ONAST_VF"), OCFM = w.f("OCFM"),
              ONA1 = w.f("ONA1"), OULI = w.f("OULI"), OOBE = w.f("OOBE"), OPSC = w.f("OPSC"), OICO = w.f("OICO"),
              ODIC = w.f("ODIC"), OUCT = w.f("OUCT"), ODATPL = w.f("ODATPL"), ODATVY = w.f("ODATVY"),
              ODATOD = w.f("ODATOD"), OSPL = w.f("OSPL"), OPLA = w.f("OPLA"), ONAPMENA = w.f("ONAPMENA"),
              ODFA1 = w.f("ODFA1"), OBANK_UCET = w.f("OBANK_UCET"), OCISD = w.f("OCISD"), ODATD = w.f("ODATD");
    const int Z_ID = zb.f("ID_FA"), ZCIS = zb.f("ZCIS"), ZNAZ = zb.f("ZNAZ"), ZMNO = zb.f("ZMNO"),
              ZCEN = zb.f("ZCEN"), ZJME = zb.f("ZJME"), ZSAZ = zb.f("ZSAZ"), ZCASTKAB = zb.f("ZCASTKAB"),
              ZCASTKA = zb.f("ZCASTKA");
    const int F_ID = fa.f("ID_FA"), F_FAKT = fa.f("ID_FAKT"), F_CIS = fa.f("CISFA"), F_DUZP = fa.f("DUZPFA"),
              F_PRI = fa.f("PRIFA"), F_DAT = fa.f("DATFA"), F_CAS = fa.f("CASFA"), F_ZBY = fa.f("ZBYFA");
    const uint32_t n = size.copies;
    const uint32_t n13 = n == 0 ? 0 : std::max<uint32_t>(1, n / 30);
    const uint32_t nempty = n > n13 ? std::max<uint32_t>(1, n / 100) : 0;
    const uint32_t nmain = n - n13 - nempty;
    std::vector<const InvoiceRef*> live;
    for (const InvoiceRef& r : issued)
      if (!r.deleted && !r.id.empty()) live.push_back(&r);
    uint32_t item_seq = 0;
    for (uint32_t j = 0; j < n; ++j) {
      InvoiceRef own;
      const InvoiceRef* r = nullptr;
      if (j < nmain && !live.empty()) {
        r = live[uint64_t(j) * live.size() / std::max<uint32_t>(1, nmain)];
      } else {
        own.id = doc_id('O', 5000000 + j);
        own.partner = j;
        own.cis = 213000 + j;
        own.total = 24200;
        // Copies of December 2013, and copies with no date of supply.
        own.date = j < nmain + n13 || live.empty() ? xb::julian_from_ymd(2013, 12, 2) + int32_t(j % 25) : 0;
        r = &own;
      }
      const Partner& p = partners[r->partner % partners.size()];
      const int32_t issued_on = r->date ? r->date : xb::julian_from_ymd(2014, 6, 30);
      const int64_t total = r->total;
      const int64_t base = total * 100 / 121;
      const uint32_t items = size.copy_items / std::max<uint32_t>(1, n) + (j < size.copy_items % std::max<uint32_t>(1, n) ? 1 : 0);
      std::string text;
      int64_t left = base;
      for (uint32_t k = 0; k < items; ++k) {
        const uint32_t t = item_seq++;
        int64_t part = k + 1 == items ? left : base / int64_t(items);
        left -= part;
        const int64_t qty = 1000 * (1 + t % 12);  // three decimals
        const int64_t price = part * 10 / (qty / 1000);  // per unit, three decimals
        zb.begin();
        zb.text(Z_ID, r->id);
        zb.num(ZCIS, k + 1);
        zb.text(ZNAZ, pick(kItems, t));
        zb.num(ZMNO, qty, 3);
        zb.num(ZCEN, price, 3);
        zb.text(ZJME, pick(kUnits, t));
        zb.num(ZSAZ, 21);
        zb.money(ZCASTKAB, part);
        zb.money(ZCASTKA, part * 121 / 100);
        if (t % 151 == 75) zb.del();
        zb.end();
        if (k < 6) text += std::string(pick(kItems, t)) + "  " + std::to_string(1 + t % 12) + " " + pick(kUnits, t) + "\r\n";
      }
      w.begin();
      w.text(ID, r->id);
      w.text(DRU, "F");
      w.date(DAT, issued_on);
      w.num(CIS, r->cis);
      w.money(OCASTKA, total);
      w.money(OCAS2, base);
      w.money(ODAN2, total - base);
      w.num(SD1, 15);
      w.num(SD2, 21);
      w.text(ADR1, p.name);
      w.memo(OZBOZI, text);
      w.num(OTYP, r->credit ? 2 : 0);
      w.num(ONAST_VF, 1);
      w.num(OCFM, r->partner + 1);
      w.text(ONA1, p.name);
      w.text(OULI, p.street);
      w.text(OOBE, p.city);
      w.num(OPSC, p.psc);
      w.num(OICO, p.ico);
      w.text(ODIC, p.dic);
      w.text(OUCT, j % 2 == 0 ? kOurAccount : kOurZeroAccount);
      w.num(OBANK_UCET, 1);
      w.date(ODATPL, r->date);
      w.date(ODATVY, issued_on);
      w.date(ODATOD, issued_on + 1);
      w.num(OSPL, 14);
      w.num(OPLA, 1);
      w.text(ONAPMENA, "Kč");
      if (j % 25 == 0) w.memo(ODFA1, "Fakturujeme Vám za provedené práce:");
      if (j % 10 == 3 && !live.empty()) {
        const InvoiceRef* orig = live[(uint64_t(j) * 31) % live.size()];
        w.num(OCISD, orig->cis);
        w.date(ODATD, orig->date);
        fa.begin();
        fa.text(F_ID, r->id);
        fa.text(F_FAKT, orig->id);
        fa.num(F_CIS, orig->cis);
        fa.date(F_DUZP, orig->date);
        fa.date(F_PRI, orig->date);
        fa.date(F_DAT, orig->date + 14);
        fa.money(F_CAS, orig->total);
        fa.money(F_ZBY, 0);
        fa.end();
      }
      if (j % 101 == 50) w.del();
      w.end();
    }
    w.finish(res);
    zb.finish(res);
    fa.finish(res);
  }
}

// The tables that stay empty: created with their structure and tags.
void write_empty(const std::string& data, const std::string& settings, DemoResult* res) {
  std::vector<std::string> done;
  for (const auto& [name, n] : res->tables) done.push_back(name);
  for (const soubory::CatalogueEntry& e : soubory::catalogue()) {
    if (e.loc == soubory::Location::PracFixed) continue;
    if (std::find(done.begin(), done.end(), e.request) != done.end()) continue;
    bool in_settings = e.loc != soubory::Location::DataFolder;
    TableWriter w(in_settings ? settings : data, e.request);
    w.finish(res);
  }
}

}  // namespace

DemoResult write_demo(const std::string& dir, const DemoSize& size) {
  namespace fs = std::filesystem;
  DemoResult res;
  std::string root = fs::absolute(dir).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  res.old_root = root + "/qb_soft/jx2014v9";
  res.old_data = res.old_root + "/data";
  res.old_settings = res.old_root + "/data_nast";
  res.new_root = root + "/qb_soft/jx2015";
  xb::io::make_dirs(res.old_data);
  xb::io::make_dirs(res.old_settings);
  xb::io::make_dirs(res.new_root);

  DemoSize s = size;
  if (s.partners == 0) s.partners = 1;
  std::vector<Partner> partners = make_partners(s.partners);
  try {
    write_settings(res.old_settings, &res);
    write_company(res.old_data, &res);
    write_code_lists(res.old_data, partners, &res);
    write_documents(res.old_data, s, partners, &res);
    write_empty(res.old_data, res.old_settings, &res);
  } catch (...) {
    xb::release_session(kDemoSession);
    throw;
  }
  xb::release_session(kDemoSession);
  return res;
}

int run_demo(const std::vector<std::string>& args) {
  std::string dir;
  DemoSize size;
  bool force = false;
  for (const std::string& a : args) {
    if (a == "--large") size = DemoSize::large();
    else if (a == "--force") force = true;
    else if (!a.empty() && a[0] == '-') {
      std::cerr << "yearmove demo: unknown option " << a << "\nusage: yearmove demo DIR [--large] [--force]\n";
      return 2;
    } else if (dir.empty()) dir = a;
    else {
      std::cerr << "yearmove demo: one folder only\nusage: yearmove demo DIR [--large] [--force]\n";
      return 2;
    }
  }
  if (dir.empty()) {
    std::cerr << "usage: yearmove demo DIR [--large] [--force]\n";
    return 2;
  }
  try {
    // Over an installation already there (perhaps carried since) the demo
    // is written whole again only when asked; never half over it.
    bool there = false;
    for (const char* year : {"/qb_soft/jx2014v9", "/qb_soft/jx2015"}) {
      std::error_code ec;
      const std::filesystem::path p = dir + year;
      if (std::filesystem::exists(p, ec) && !std::filesystem::is_empty(p, ec)) {
        if (!force) {
          std::cerr << "yearmove demo: " << p.string() << " už existuje; --force jej napíše celý znovu\n";
          return 1;
        }
        there = true;
      }
    }
    if (there)
      for (const char* year : {"/qb_soft/jx2014v9", "/qb_soft/jx2015"}) std::filesystem::remove_all(dir + year);
    DemoResult r = write_demo(dir, size);
    std::string root = r.old_root.substr(0, r.old_root.size() - std::string("/qb_soft/jx2014v9").size());
    std::cout << "Previous year (2014): " << r.old_root << "\n";
    for (const auto& [name, n] : r.tables)
      if (n > 0) std::cout << "  " << name << ": " << n << "\n";
    std::cout << "New year (2015), empty: " << r.new_root << "\n\n"
              << "The transfer without a window:\n"
              << "  yearmove --drive C=" << root << " -C " << r.new_root << " --batch\n"
              << "In the window:\n"
              << "  yearmove --drive C=" << root << " -C " << r.new_root << "\n";
    return 0;
  } catch (const xb::Error& e) {
    std::cerr << "yearmove demo: " << e.describe() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "yearmove demo: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace ym
