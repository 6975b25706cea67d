// What the demo's tables are made of: the company, the partners, the
// texts and the spread of documents over the year; and the writers of its
// parts, in the order they are written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "engine/value.h"

namespace ym::demo {

inline constexpr const char* kCompany = "Novák stavby s.r.o.";
// The company's bank accounts as the older data write them.
inline constexpr const char* kOurAccount = "19-2000145-399/0100";     // old form with a prefix
inline constexpr const char* kOurEurAccount = "1234567-089/0100";     // old form
inline constexpr const char* kOurCsobAccount = "182735061/0300";      // already without the dash
inline constexpr const char* kOurZeroAccount = "  000019-123/0800";   // leading blanks and zeros

inline constexpr const char* kSurnames[] = {"Horák", "Dvořák", "Černý", "Procházka", "Kučera", "Veselý", "Krejčí",
                                 "Němec", "Marek", "Pokorný", "Pospíšil", "Hájek", "Jelínek", "Král",
                                 "Růžička", "Beneš", "Fiala", "Sedláček", "Doležal", "Zeman"};
inline constexpr const char* kTrades[] = {"Stavebniny", "Elektro", "Instalace", "Autodoprava", "Truhlářství",
                               "Železářství", "Projekce", "Kovovýroba", "Papírnictví", "Účetní služby"};
inline constexpr const char* kForms[] = {"s.r.o.", "a.s.", "", "v.o.s."};
inline constexpr const char* kCities[] = {"Praha",   "Brno",    "Ostrava",        "Plzeň",           "Olomouc", "Liberec",
                               "Jihlava", "Třebíč", "Hradec Králové", "České Budějovice", "Pardubice", "Zlín"};
inline constexpr int kPsc[] = {11000, 60200, 70200, 30100, 77900, 46001, 58601, 67401, 50002, 37001, 53002, 76001};
inline constexpr const char* kStreets[] = {"Nádražní", "Husova", "Masarykova", "Školní", "Palackého", "Komenského",
                                "Polní", "Dvořákova"};
inline constexpr const char* kBankCodes[] = {"0100", "0300", "0600", "0800", "2010", "5500", "2700"};
inline constexpr const char* kPurposes[] = {"Stavební práce", "Dodávka materiálu", "Projektová dokumentace", "Doprava",
                                 "Pronájem lešení", "Elektroinstalace", "Servis techniky", "Zednické práce"};
inline constexpr const char* kCashTexts[] = {"Nákup materiálu", "Tržba za služby", "Cestovné", "Poštovné",
                                  "Kancelářské potřeby", "Pohonné hmoty", "Úhrada faktury", "Občerstvení - porada"};
inline constexpr const char* kItems[] = {"Zednické práce", "Beton C20/25", "Cihla plná", "Doprava materiálu", "Lešení - nájem",
                              "Omítka vápenná", "Projektová dokumentace", "Stavební dozor", "Izolace XPS",
                              "Elektroinstalační materiál"};
inline constexpr const char* kUnits[] = {"hod", "m3", "ks", "km", "den", "m2", "ks", "hod", "m2", "kpl"};

template <size_t N>
inline const char* pick(const char* const (&a)[N], uint32_t i) {
  return a[i % N];
}

struct Partner {
  std::string name, city, street, account, dic;
  int psc = 0;
  int64_t ico = 0;
};

// An account in the old written form: digits, a dash before the last three,
// the bank code; some with a prefix.
std::string old_account(uint32_t k);
// An account in today's form, some with a prefix.
std::string new_account(uint32_t k);
std::vector<Partner> make_partners(uint32_t n);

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

void write_settings(const std::string& dir, DemoResult* res);
void write_company(const std::string& dir, DemoResult* res);
void write_code_lists(const std::string& dir, const std::vector<Partner>& partners, DemoResult* res);
void write_documents(const std::string& dir, const DemoSize& size, const std::vector<Partner>& partners,
                     DemoResult* res);

}  // namespace ym::demo
