// Expression evaluation speed: index keys and filters over 1,000,000
// records of an in-memory context, with one Evaluator per expression (field
// handles bound once, slots reused), against the convenience Expr::eval.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/expr.h"

using namespace xb;
using Clock = std::chrono::steady_clock;

namespace {

// Four fields whose values change with the record number.
class RowContext : public EvalContext {
 public:
  uint32_t row = 0;
  // The index returned here is the handle that read_field switches on, so the order of kNames must
  // match its cases.
  int find_field(std::string_view alias, std::string_view name) override {
    if (!alias.empty()) return kNoAlias;
    static const char* const kNames[] = {"MENA", "DAT", "CISLO", "NAZEV"};
    for (int i = 0; i < 4; ++i) {
      std::string_view k = kNames[i];
      // Equal sizes are checked first, so std::equal cannot run past the end of name. Only a-z in
      // name is folded, so "nazev" finds "NAZEV" and the entries of kNames must stay upper case.
      if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return a == (b >= 'a' && b <= 'z' ? char(b - 32) : b);
          }))
        return i;
    }
    return kNoField;
  }
  // Each case sets type and null as well as the value, so nothing from an earlier read stays in a
  // reused slot.
  void read_field(int h, Value* out) override {
    switch (h) {
      case 0: out->type = Type::Char; out->null = false; out->str.assign(row % 3 ? "EUR" : "USD"); break;
      case 1: out->type = Type::Date; out->null = false; out->i64 = 2457000 + row % 3000; break;
      case 2: out->type = Type::Number; out->null = false; out->num = row % 100000; out->dec = 0; break;
      default:
        out->type = Type::Char;
        out->null = false;
        out->str.assign("Žluťoučký kůň spol. s r.o.              ");
        out->str[0] = char('A' + row % 26);
        break;
    }
  }
  // Whatever is asked, odd rows answer 1 and even rows 0.
  int64_t area_info(AreaInfo, std::string_view) override { return row & 1; }
};

// Parsing and binding come before the clock starts, so only evaluation is timed. The checksum is
// added to, not reset.
double run(const char* text, uint32_t n, bool bound, size_t* checksum) {
  RowContext c;
  auto e = Expr::parse(text);
  Evaluator ev(e, c);
  auto t0 = Clock::now();
  for (uint32_t i = 0; i < n; ++i) {
    // The evaluator reads through this same context, so changing row is enough to move it to the
    // next record.
    c.row = i;
    if (bound) {
      const Value& v = ev.eval();
      *checksum += v.str.size() + size_t(v.i64);
    } else {
      Value v = e->eval(c);
      *checksum += v.str.size() + size_t(v.i64);
    }
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  const uint32_t n = 1000000;
  const char* exprs[] = {
      "MENA+DTOC(DAT,1)",
      "DTOS(DAT)+STR(CISLO,6)",
      "UPPER(NAZEV)",
      "deleted()",
      "  upper(alltr(NAZEV))=='ŽLUŤOUČKÝ' or  betw(DAT,ctod('01.03.2015'),ctod('31.03.2015')) and  CISLO>500",
  };
  size_t checksum = 0;
  std::printf("%-60s %12s %12s\n", "expression", "bound ns", "unbound ns");
  for (const char* t : exprs) {
    double b = run(t, n, true, &checksum);
    double u = run(t, n / 10, false, &checksum);
    // Each time is divided by its own row count: 0.05 s unbound over 100,000 rows is 500 ns.
    std::printf("%-60.60s %12.1f %12.1f\n", t, b * 1e9 / n, u * 1e9 / (n / 10));
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Printing the checksum keeps the evaluated results in use.
  std::printf("peak RSS %ld MB (checksum %zu)\n", ru.ru_maxrss / 1024, checksum);
}
