// The demo's partners and their accounts.
#include "demo/content.h"

namespace ym::demo {

std::string old_account(uint32_t k) {
  // Six or seven digits (100000 to 8999999), so the cut before the last three leaves digits on
  // both sides: k = 1 gives 107-919 and, with its prefix, 00011-107-919/0300.
  uint32_t num = 100000 + (k * 7919u) % 8900000u;
  std::string digits = std::to_string(num);
  std::string s = digits.substr(0, digits.size() - 3) + "-" + digits.substr(digits.size() - 3);
  if (k % 4 == 1) s = "000" + std::to_string(10 + k % 89) + "-" + s;
  return s + "/" + pick(kBankCodes, k);
}
std::string new_account(uint32_t k) {
  // Ten digits whatever k is; k = 2 gives 21-1000209458/5500.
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
    // The same index pick() takes for the city above, so the postcode belongs to the city.
    p.psc = kPsc[(i * 5) % 12];
    p.street = std::string(pick(kStreets, i)) + " " + std::to_string(1 + (i * 37) % 240);
    // The remainder is taken before the addition, which keeps the number at eight digits.
    p.ico = 10000000 + int64_t(i) * 48611 % 89999999;
    p.dic = "CZ" + std::to_string(p.ico);
    p.account = i % 3 == 0 ? old_account(i) : new_account(i);
    ps.push_back(std::move(p));
  }
  return ps;
}

}  // namespace ym::demo
