// The documents of the demo's previous year: invoices, cash and bank
// documents with their journal lines, and the copies of issued invoices.
#include "demo/content.h"
#include "demo/writer.h"

namespace ym::demo {
namespace {

// The journal, written alongside the documents.
class Journal {
 public:
  Journal(TableWriter& w, const DemoSize& size, uint32_t documents) : w_(w) {
    // A requested total counts only if it gives each document two lines; otherwise base_ stays 0
    // and the callers' defaults hold. The product is taken in 64 bits so it cannot wrap.
    if (size.journal_lines >= 2 * uint64_t(documents) && documents > 0) {
      base_ = size.journal_lines / documents;
      extra_ = size.journal_lines % documents;
    }
    // The field numbers are looked up once here, and line() then writes by number for every
    // record.
    STARY = w.f("STARY"); DAT = w.f("DAT"); OBDOBI = w.f("OBDOBI"); UCET = w.f("UCET"); STR = w.f("STR");
    ZAK = w.f("ZAK"); MD = w.f("MD"); DAL = w.f("DAL"); POZN = w.f("POZN"); ID_OPERACE = w.f("ID_OPERACE");
    DTYP = w.f("DTYP"); DID = w.f("DID"); STYP = w.f("STYP"); SID = w.f("SID"); KODDO = w.f("KODDO");
    SPARZN = w.f("SPARZN"); SPARID = w.f("SPARID"); ZAMK = w.f("ZAMK"); EXPORT = w.f("EXPORT");
    PRENOS = w.f("PRENOS"); UZIVATEL = w.f("UZIVATEL"); IPOZN = w.f("IPOZN");
  }
  // Lines a document gets (at least `min`, the demo's default).
  int lines_for(int min) {
    // Call this once for each document, as it moves doc_ on. The first extra_ documents get one
    // line more, so 7 lines over 3 documents come out as 3, 2 and 2, which is again 7.
    int n = min;
    if (base_ > 0) n = int(base_) + (doc_ < extra_ ? 1 : 0);
    ++doc_;
    // Two is the least that write() can take: one line for the first account and one on the other
    // side.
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

    // A payment of `inv`: the counter lines clear its partner account.
    void settle(const InvoiceRef& inv) {
      // STYP and SID set here match the DTYP and DID that invoice_doc() gives the invoice, and
      // sparzn is the same number as there, so the payment can be matched with the invoice.
      // vat_acct is left alone, because a payment of an invoice carries no VAT.
      styp = inv.sme == 'D' ? "FD" : "FO";
      sid = inv.id;
      sparzn = std::to_string(inv.cis);
      base_acct = inv.sme == 'D' ? 32100000 : 31100000;
    }
  };

  void write(const Doc& d, int lines) {
    // One operation number for all lines of the document; line() also makes KODDO from ops_, so it
    // must be raised before the first line is written.
    std::string op = doc_id('A', ++ops_);
    std::vector<std::pair<int64_t, int64_t>> parts;  // account, amount
    int rest = lines - 1;
    // With VAT and three or more lines, the VAT gets the last line and the base shares the others:
    // total 12100 with VAT 2100 in 4 lines gives 12100 against 5000, 5000 and 2100. With two lines
    // there is no room for the VAT, and the whole total goes to base_acct. Either way both sides
    // are equal.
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
    // n must be at least 1. The last part takes what the division leaves, so the parts add up
    // exactly: 100 in three is 33, 33 and 34. Negative amounts work the same way, as the division
    // cuts toward zero.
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
    // The amount stands on one side and zero on the other. A credit note keeps its sides and has
    // negative amounts.
    w_.money(MD, md ? amount : 0);
    w_.money(DAL, md ? 0 : amount);
    w_.text(POZN, d.pozn);
    w_.logic(IPOZN, false);
    w_.text(ID_OPERACE, op);
    w_.text(DTYP, d.dtyp);
    w_.text(DID, d.did);
    // The link to the settled document is written only when there is one, and by default not on
    // the first line.
    if (!d.styp.empty() && (counter || !d.counter_styp)) {
      w_.text(STYP, d.styp);
      w_.text(SID, d.sid);
    }
    // K and nine digits, the same on each line of one operation: the first operation gets
    // K100000001.
    w_.text(KODDO, "K" + std::to_string(100000000 + ops_ % 900000000));
    if (!d.sparzn.empty() && counter) {
      w_.text(SPARZN, d.sparzn);
      w_.logic(SPARID, true);
    } else {
      w_.logic(SPARID, false);
    }
    // True for periods up to November 2014, false for December and for January 2015.
    w_.logic(ZAMK, d.period <= 201411);
    w_.logic(EXPORT, false);
    w_.logic(PRENOS, false);
    w_.num(UZIVATEL, 2);
    if (d.deleted) w_.del();
    w_.end();
  }

  TableWriter& w_;
  // base_ of 0 means that no usable total was asked for. doc_ counts the calls of lines_for() and
  // ops_ those of write(), so the two stay level as long as each document makes both calls.
  uint32_t base_ = 0, extra_ = 0, doc_ = 0, ops_ = 0;
  int STARY, DAT, OBDOBI, UCET, STR, ZAK, MD, DAL, POZN, ID_OPERACE, DTYP, DID, STYP, SID, KODDO, SPARZN,
      SPARID, ZAMK, EXPORT, PRENOS, UZIVATEL, IPOZN;
};

// What the document writers share: where they write, the partners, the
// journal and the invoices the later documents settle.
struct Books {
  const std::string& dir;
  const DemoSize& size;
  const std::vector<Partner>& partners;
  // The number of partners, at least 1; the documents draw their partner below it.
  uint32_t P;
  Journal& journal;
  DemoResult* res;
  // Filled by write_faktury() in the order of writing. Cash documents, bank payments and copies
  // hold pointers into these vectors, so nothing may be added once those are being made.
  std::vector<InvoiceRef> issued, received;

  const InvoiceRef* invoice_for(bool issued_side, uint32_t k) const {
    // The multiplier scatters neighbouring k over the list, and the same k finds the same invoice
    // again: with 200 invoices k = 1 takes number 119. Several documents may get one invoice, and
    // the list includes deleted ones and ones with an empty ID. The result is null when that side
    // has no invoices.
    const auto& v = issued_side ? issued : received;
    if (v.empty()) return nullptr;
    return &v[(uint64_t(k) * 7919) % v.size()];
  }
};

// One invoice as the demo makes it: what later documents need of it and
// how it is written and booked.
struct Invoice {
  InvoiceRef r;
  uint32_t i = 0;
  bool jan = false, is_issued = false, eur = false, advance = false, reduced = false;
  bool paid = false, booked = false;
  // In hundredths of a crown. left is what remains to be paid: 0 for a paid invoice, the total for
  // an unpaid one.
  int64_t base = 0, vat = 0, total = 0, left = 0;
  int vat_period = 0;

  // Each kind of invoice is numbered by year.
  struct Seqs {
    // The last number given out in each series, at index 0 for 2014 and at 1 for January 2015.
    uint32_t o[2] = {0, 0}, d[2] = {0, 0}, e[2] = {0, 0}, z[2] = {0, 0};
  };
  // Draws from rng and moves seq on, so invoices must be made once each and in the order of i.
  Invoice(uint32_t i, const Spread& sp, Rng& rng, uint32_t P, Seqs& seq);
};

Invoice::Invoice(uint32_t i_, const Spread& sp, Rng& rng, uint32_t P, Seqs& seq) : i(i_) {
  jan = sp.january(i);
  const int y = jan ? 1 : 0;
  const int32_t date = sp.date(i);
  const int period = period_of(date);
  // Five of nine are issued and four received; the reserves in write_documents() count on this
  // share.
  is_issued = i % 9 < 5;
  // The first of two draws for an invoice; the base is the second. Another draw, or another order,
  // changes this invoice and those after it.
  const uint32_t pn = rng.below(P);
  r.date = date;
  r.period = period;
  r.partner = pn;
  r.sme = is_issued ? 'O' : 'D';
  if (is_issued) {
    eur = i % 15 == 7;
    advance = !eur && i % 40 == 21;
    r.drufa = eur ? "FE" : advance ? "ZF" : "OF";
    // Only the counter of the chosen series moves, so each series runs without gaps within its
    // year.
    r.sbo = eur ? ++seq.e[y] : advance ? ++seq.z[y] : ++seq.o[y];
    // Year, series digit and six places for the number: the first OF invoice of 2014 is
    // 2141000001, the first of January 2151000001. The latter no longer fits a signed 32-bit
    // number, hence the 64-bit arithmetic. A series past 999999 would run into its digit.
    r.cis = (jan ? 215 : 214) * int64_t(10000000) + (eur ? 2 : advance ? 3 : 1) * int64_t(1000000) + r.sbo;
    r.credit = !eur && !advance && i % 47 == 5;
  } else {
    r.drufa = "DF";
    r.sbo = ++seq.d[y];
    // Seven digits, against ten for an issued invoice, so the two cannot meet.
    r.cis = 1000000 + (int64_t(i) * 7907) % 8999999;
  }
  // Some invoices have an empty ID: the first of January and every twentieth after it, and in 2014
  // those with i = 25, 75, 125 and so on. Cash documents and payments do the same in January at
  // offsets 1 and 2.
  const bool no_id = (jan && (i - sp.old_count) % 20 == 0) || (!jan && i % 50 == 25);
  r.id = no_id ? "" : doc_id(r.sme, i + 1);
  r.deleted = i % 89 == 44;

  reduced = i % 6 == 5;
  // Dividing and multiplying by 100 cuts the hundredths: 123456 becomes 123400. The VAT of such a
  // base comes out exact, here 25914 at 21 percent.
  base = (50000 + int64_t(rng.below(20000000))) / 100 * 100;  // whole crowns
  vat = base * (reduced ? 15 : 21) / 100;
  if (r.credit) {
    // A credit note is a negative quarter: base 123400 turns into -30850 with VAT -6478, the half
    // cut toward zero.
    base = -base / 4;
    vat = base * 21 / 100;
  }
  total = base + vat;
  r.total = total;

  // Paid, unpaid, partly paid; December is paid less often.
  int month = period % 100;
  int m = int(i % 10);
  // By the last digit of i, 6 is unpaid, 7 has four tenths left to pay and the others are paid. In
  // December 0 to 3 are unpaid too.
  paid = m <= 5 || m >= 8;
  if (!jan && month == 12 && m <= 3) paid = false;
  left = paid ? 0 : (m == 7 ? total * 4 / 10 : total);
  // Overrides the above: no January invoice is paid yet, in whole or in part.
  if (jan) left = total, paid = false;
  booked = jan ? (i % 2 == 0) : i % 211 != 17;
  vat_period = period;
  // Received in December, claimed in the January VAT return.
  if (!jan && !is_issued && month == 12 && m == 8) vat_period = 201501, paid = true, left = 0;
}

// The journal lines of an invoice.
Journal::Doc invoice_doc(const Invoice& v) {
  Journal::Doc d;
  d.dtyp = v.is_issued ? "FO" : "FD";
  d.did = v.r.id;
  d.date = v.r.date;
  d.period = v.r.period;
  d.str = 1 + int(v.i % 3);
  d.pozn = std::string(pick(kPurposes, v.i)) + " " + std::to_string(v.r.cis);
  d.sparzn = std::to_string(v.r.cis);
  d.deleted = v.r.deleted;
  // Both are negative for a credit note, which then needs no sides of its own.
  d.total = v.total;
  d.vat = v.vat;
  // An issued invoice books its total on MD and base and VAT on DAL; a received one does the
  // reverse.
  if (v.is_issued) {
    d.first = v.eur ? 31100100 : 31100000;
    d.first_md = true;
    d.base_acct = v.i % 5 == 2 ? 60200100 : 60200000;
    d.vat_acct = v.reduced ? 34322200 : 34322100;
  } else {
    d.first = 32100000;
    d.first_md = false;
    d.base_acct = v.i % 3 == 0 ? 51800000 : 50100000;
    d.vat_acct = v.reduced ? 34312200 : 34312100;
  }
  return d;
}

void write_faktury(Books& b) {
  TableWriter w(b.dir, "FAKTURY");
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
  // Spread and numbering belong to this table's own count, and the fixed seed gives the same
  // invoices on every run.
  Spread sp(b.size.invoices);
  Rng rng(11);
  Invoice::Seqs seq;
  for (uint32_t i = 0; i < b.size.invoices; ++i) {
    Invoice v(i, sp, rng, b.P, seq);
    const Partner& p = b.partners[v.r.partner % b.partners.size()];
    w.begin();
    w.text(ID, v.r.id);
    w.num(OBDFA, v.r.period);
    w.num(SBOFA, v.r.sbo);
    w.text(DRUFA, v.r.drufa);
    w.text(SMEFA, std::string(1, v.r.sme));
    w.num(CISFA, v.r.cis);
    w.money(CASFA, v.total);
    w.num(STAVFA, v.booked ? 2 : 0);
    // 2 is paid, 1 partly paid, 0 unpaid; the middle case shows as a rest that differs from the
    // total.
    w.num(STAVFAS, v.paid ? 2 : v.left != v.total ? 1 : 0);
    w.money(ZBYFA, v.left);
    w.logic(ZRUFA, v.paid);
    w.logic(ZALOHOVA, v.advance);
    w.logic(PLCFA, v.paid && !v.is_issued);
    w.date(PRIFA, v.r.date);
    // Dates are day numbers, so adding days runs over the ends of months by itself.
    w.date(DATFA, v.r.date + 14);
    w.date(DUZPFA, v.r.date);
    w.text(AD1FA, p.name);
    w.text(AD2FA, v.r.credit ? "Dobropis k faktuře" : pick(kPurposes, v.i));
    w.text(UCTFA, p.account);
    w.logic(ZUCFA, v.booked);
    w.num(ANUFA, v.is_issued ? (v.eur ? 31100100 : 31100000) : 32100000);
    w.num(STRFA, 1 + v.i % 3);
    if (v.i % 4 == 1) w.text(ZAKFA, v.i % 8 == 1 ? "Z14-001" : "Z14-003");
    w.num(CFMFA, v.r.partner + 1);
    w.num(ICOFA, p.ico);
    w.text(DDDFA, v.is_issued ? (v.reduced ? "PS" : "PZ") : (v.reduced ? "NS" : "NZ"));
    // Base and VAT go to the pair of fields of their rate; the other pair is not written for this
    // record.
    w.money(v.reduced ? CASFA1 : CASFA2, v.base);
    w.money(v.reduced ? DANFA1 : DANFA2, v.vat);
    w.num(DDPRIZ, v.booked ? 1 : 0);
    w.num(DDOBDFA, v.booked ? v.vat_period : 0);
    w.text(DIC, p.dic);
    if (v.paid) {
      // Paid 5 to 24 days after the invoice date. The period comes from the day of payment, so a
      // late December invoice can be paid in a January period.
      int32_t pay = v.r.date + 5 + int32_t(v.i % 20);
      w.text(ZPUFA, v.i % 6 == 0 ? "P" : "B");
      w.text(OZBFA, "01");
      w.num(POBDFA, period_of(pay));
      w.date(ZPLFA, pay);
      w.money(PCAFA, v.total);
    }
    if (v.eur) {
      w.logic(CIZMFA, true);
      w.text(MENAFA, "EUR");
      // At the rate 27.725, kept as 27725 with three decimals: 2772500 (27725 crowns) gives
      // 100000, which is 1000 EUR. Anything below a cent is cut.
      w.money(CASMFA, v.total * 1000 / 27725);
      w.num(KURSFA, 27725, 3);
      w.money(ZBYFAM, v.left * 1000 / 27725);
    }
    // 1 marks the credit notes, 2 a few other issued invoices; the rest do not set the field.
    if (v.r.credit) w.num(DOBROPIS, 1);
    else if (v.is_issued && v.i % 53 == 9) w.num(DOBROPIS, 2);
    w.num(UZIVATEL, 2);
    if (v.is_issued) w.num(ID_ODBFM, int64_t(v.r.partner) + 1001);
    if (v.r.deleted) w.del();
    w.end();

    // Must come before the push below, which moves v.r and its texts away while invoice_doc()
    // still reads them.
    b.journal.write(invoice_doc(v), b.journal.lines_for(3));
    (v.is_issued ? b.issued : b.received).push_back(std::move(v.r));
  }
  w.finish(b.res);
}

// One cash document as the demo makes it.
struct CashDoc {
  uint32_t i;
  bool jan, eur, receipt, open, deleted;
  const char* typ;
  // Points into the invoices kept in Books; null when the document pays no invoice.
  const InvoiceRef* inv;
  uint32_t pn, cv;
  int32_t date;
  int period;
  int64_t amount;
  std::string id;
  CashDoc(uint32_t i, const Books& b, const Spread& sp, Rng& rng, uint32_t (&seq)[2][2]);
};

CashDoc::CashDoc(uint32_t i_, const Books& b, const Spread& sp, Rng& rng, uint32_t (&seq)[2][2]) : i(i_) {
  jan = sp.january(i);
  date = sp.date(i);
  period = period_of(date);
  eur = i % 10 == 9;
  receipt = i % 3 == 0;
  typ = i % 4 == 0 ? "F" : i % 4 == 1 ? "D" : "U";
  // A receipt pays an issued invoice, an expense a received one.
  inv = typ[0] == 'F' ? b.invoice_for(receipt, i) : nullptr;
  // Keeps the rule that type F has an invoice. cash_doc() reads the invoice's number on the
  // strength of the type alone.
  if (typ[0] == 'F' && !inv) typ = "U";
  // The partner is drawn only when no invoice gives one, so the number of draws differs between
  // documents.
  pn = inv ? inv->partner : rng.below(b.P);
  amount = (10000 + int64_t(rng.below(2500000))) / 100 * 100;
  // The invoice's total is taken only when it is positive and below 50000 crowns; for credit notes
  // and larger invoices the drawn amount stays.
  if (inv && inv->total > 0 && inv->total < 5000000) amount = inv->total;
  // Besides January, the last three documents of 2014 are open: with 300 documents, 293 of them
  // old, these are i = 290 to 292. The addition stands on the left because old_count - 3 would
  // wrap for very small counts.
  open = jan || (!jan && i + 3 >= sp.old_count);  // last of December not closed
  id = (jan && (i - sp.old_count) % 20 == 1) ? "" : doc_id('P', i + 1);
  deleted = i % 97 == 13;
  // Numbered from 1 for each year and each of the two cash desks.
  cv = ++seq[jan ? 1 : 0][eur ? 1 : 0];
}

// The journal lines of a cash document.
Journal::Doc cash_doc(const CashDoc& v, int64_t vat) {
  Journal::Doc d;
  d.dtyp = v.receipt ? "PP" : "PV";
  d.did = v.id;
  d.date = v.date;
  d.period = v.period;
  d.pozn = v.typ[0] == 'F' ? "Úhrada " + std::to_string(v.inv->cis) : pick(kCashTexts, v.i);
  d.deleted = v.deleted;
  d.first = v.eur ? 21100200 : 21100100;
  // A receipt puts the money on MD of the cash account, an expense on DAL.
  d.first_md = v.receipt;
  d.total = v.amount;
  d.vat = vat;
  if (v.inv) {
    // vat_acct stays 0 here. That does no harm, since VAT is worked out only for type D and an
    // invoice comes only with type F.
    d.settle(*v.inv);
  } else {
    d.base_acct = v.receipt ? 60200000 : (v.i % 5 == 0 ? 51200000 : 50100000);
    d.vat_acct = v.receipt ? 34322100 : 34312100;
  }
  return d;
}

void write_pokladna(Books& b) {
  TableWriter w(b.dir, "POKLADNA");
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
  Spread sp(b.size.cash);
  Rng rng(23);
  uint32_t seq[2][2] = {{0, 0}, {0, 0}};
  for (uint32_t i = 0; i < b.size.cash; ++i) {
    const CashDoc v(i, b, sp, rng, seq);
    const Partner& p = b.partners[v.pn % b.partners.size()];
    w.begin();
    w.text(ID, v.id);
    w.logic(HLAV, true);
    w.text(IDH, v.id);
    w.num(DPOR, 1);
    w.num(OBDPO, v.period);
    w.num(CVUPO, v.cv);
    w.text(OZNPO, v.eur ? "02" : "01");
    w.text(TYPPO, v.typ);
    w.date(DATPO, v.date);
    // The amount goes to the receipt or the expense field, and the other one is not set.
    w.money(v.receipt ? CASPOP : CASPOV, v.amount);
    w.num(STAVPO, v.open ? 0 : 2);
    w.money(ZBYPO, v.open ? v.amount : 0);
    w.logic(ZRUPO, !v.open);
    w.logic(STAPO, !v.open);
    w.num(CFMPO, v.pn + 1);
    w.text(NAZPO, p.name);
    w.text(NAZ2PO, v.typ[0] == 'F' ? "Úhrada faktury" : pick(kCashTexts, v.i));
    w.num(ANUPO, v.eur ? 21100200 : 21100100);
    w.num(STRPO, 1);
    int64_t vat = 0;
    if (v.typ[0] == 'D') {
      // The amount includes 21 percent VAT. The VAT is what is left after the base, so both add up
      // to the amount: 12100 gives 10000 and 2100, and 10000 gives 8264 and 1736.
      int64_t base = v.amount * 100 / 121;
      vat = v.amount - base;
      w.text(DDDPO, v.receipt ? "PZ" : "NZ");
      w.money(CASPO2, base);
      w.money(DANPO2, vat);
      w.num(DDPRIZ, 1);
      w.num(DDOBDPO, v.period);
      w.date(DUZPPO, v.date);
      w.text(DIC, p.dic);
    }
    if (v.inv) {
      w.num(CISPO, v.inv->cis);
      w.num(FAKPO, v.inv->sbo);
      w.text(DRFPO, v.inv->drufa);
      w.num(FOBDPO, v.inv->period);
    }
    if (v.eur) {
      w.logic(CIZMPO, true);
      w.text(MENAPO, "EUR");
      // Divides by the rate 27.5 in whole numbers: 27500 gives 1000.
      w.money(v.receipt ? CASPOPM : CASPOVM, v.amount * 10 / 275);
      w.num(KURSPO, 27500, 3);
      if (v.open) w.money(ZBYPOM, v.amount * 10 / 275);
    }
    w.num(UZIVATEL, 3);
    w.num(UZ_POKL, 3);
    if (v.deleted) w.del();
    w.end();

    // Comes after the VAT above, which the journal lines must share with the record.
    b.journal.write(cash_doc(v, vat), b.journal.lines_for(2));
  }
  w.finish(b.res);
}

// One bank payment as the demo makes it.
struct BankDoc {
  uint32_t i;
  bool jan, fee, incoming, deleted;
  int acct;
  const InvoiceRef* inv;
  uint32_t pn;
  int32_t date;
  int period;
  int64_t amount, signed_amount, cv;
  std::string id;
  BankDoc(uint32_t i, const Books& b, const Spread& sp, uint32_t (&seq)[2][3]);
};

BankDoc::BankDoc(uint32_t i_, const Books& b, const Spread& sp, uint32_t (&seq)[2][3]) : i(i_) {
  jan = sp.january(i);
  date = sp.date(i);
  period = period_of(date);
  // Eight of ten payments are on the first account; the second is the one write_platby() fills in
  // EUR.
  acct = i % 10 < 8 ? 0 : i % 10 == 8 ? 1 : 2;
  fee = i % 7 == 3;
  incoming = !fee && i % 2 == 0;
  // Incoming money pays issued invoices, outgoing money received ones. A fee has no invoice, and
  // neither has a payment whose side is empty, so inv must be tested before use.
  inv = fee ? nullptr : b.invoice_for(incoming, i * 3 + 1);
  pn = inv ? inv->partner : 0;
  // Without its sign, as a credit note has a negative total. A fee is 85 crowns, a payment with no
  // invoice 1000; the direction is put into signed_amount.
  amount = fee ? 8500 : inv ? std::abs(inv->total) : 100000;
  signed_amount = incoming ? amount : -amount;
  id = (jan && (i - sp.old_count) % 20 == 2) ? "" : doc_id('B', i + 1);
  deleted = i % 97 == 41;
  const uint32_t s = seq[jan ? 1 : 0][acct]++;
  // A block number in thousands and a place from 1 to 400 within it: s = 0 gives 1001, s = 399
  // gives 1400 and s = 400 gives 2001. The block is taken modulo 1000, which keeps the value
  // within six digits.
  cv = int64_t((s / 400 + 1) % 1000) * 1000 + s % 400 + 1;
}

// The journal lines of a bank payment.
Journal::Doc bank_doc(const BankDoc& v, const Partner& p) {
  Journal::Doc d;
  d.dtyp = v.signed_amount > 0 ? "BP" : "BV";
  d.did = v.id;
  d.date = v.date;
  d.period = v.period;
  d.pozn = v.fee ? "Poplatky" : p.name;
  d.deleted = v.deleted;
  // The same choice as ANUPL in write_platby(); change both together or the journal and the
  // payment name different accounts.
  d.first = v.acct == 0 ? 22100100 : v.acct == 1 ? 22100200 : 22100300;
  d.first_md = v.incoming;
  // Without sign, because first_md already tells the direction.
  d.total = v.amount;
  if (v.inv) {
    d.settle(*v.inv);
  } else {
    d.base_acct = 56800000;
  }
  return d;
}

void write_platby(Books& b) {
  TableWriter w(b.dir, "PLATBY");
  const int ID = w.f("ID"), OBDPL = w.f("OBDPL"), BANPL = w.f("BANPL"), CVUPL = w.f("CVUPL"),
            CISPL = w.f("CISPL"), CASPL = w.f("CASPL"), STAVPL = w.f("STAVPL"), ZBYPL = w.f("ZBYPL"),
            ZRUPL = w.f("ZRUPL"), DATPL = w.f("DATPL"), ADRPL = w.f("ADRPL"), UCTPL = w.f("UCTPL"),
            KONPL = w.f("KONPL"), STAPL = w.f("STAPL"), ANUPL = w.f("ANUPL"), STRPL = w.f("STRPL"),
            TYPPL = w.f("TYPPL"), FAKPL = w.f("FAKPL"), DRFPL = w.f("DRFPL"), FOBDPL = w.f("FOBDPL"),
            CIZMPL = w.f("CIZMPL"), MENAPL = w.f("MENAPL"), CASPLM = w.f("CASPLM"), KURSPL = w.f("KURSPL"),
            ZBYPLM = w.f("ZBYPLM"), CFMPL = w.f("CFMPL"), SALDO = w.f("SALDO"), UZIVATEL = w.f("UZIVATEL");
  Spread sp(b.size.bank);
  // By year and by account, each counted on its own.
  uint32_t seq[2][3] = {{0, 0, 0}, {0, 0, 0}};
  for (uint32_t i = 0; i < b.size.bank; ++i) {
    const BankDoc v(i, b, sp, seq);
    const Partner& p = b.partners[v.pn % b.partners.size()];
    w.begin();
    w.text(ID, v.id);
    w.num(OBDPL, v.period);
    w.text(BANPL, v.acct == 0 ? "01" : v.acct == 1 ? "02" : "03");
    w.num(CVUPL, v.cv);
    if (v.inv) w.num(CISPL, v.inv->cis);
    w.money(CASPL, v.signed_amount);
    w.num(STAVPL, v.jan ? 0 : 2);
    // January payments are still open with their whole signed amount; those of 2014 have nothing
    // left.
    w.money(ZBYPL, v.jan ? v.signed_amount : 0);
    w.logic(ZRUPL, !v.jan);
    w.date(DATPL, v.date);
    w.text(ADRPL, v.fee ? "Poplatky za vedení účtu" : p.name);
    if (!v.fee) w.text(UCTPL, p.account);
    w.num(KONPL, v.incoming ? 308 : 558);
    w.logic(STAPL, !v.jan);
    w.num(ANUPL, v.acct == 0 ? 22100100 : v.acct == 1 ? 22100200 : 22100300);
    w.num(STRPL, 1);
    w.text(TYPPL, v.fee ? "U" : "F");
    if (v.inv) {
      w.num(FAKPL, v.inv->sbo);
      w.text(DRFPL, v.inv->drufa);
      w.num(FOBDPL, v.inv->period);
      w.num(CFMPL, v.pn + 1);
      w.text(SALDO, v.inv->sme == 'D' ? "D" : "O");
    }
    if (v.acct == 1) {
      w.logic(CIZMPL, true);
      w.text(MENAPL, "EUR");
      // Keeps the sign of the payment; the division cuts toward zero.
      w.money(CASPLM, v.signed_amount * 10 / 275);
      w.num(KURSPL, 27500, 3);
      if (v.jan) w.money(ZBYPLM, v.signed_amount * 10 / 275);
    }
    w.num(UZIVATEL, 2);
    if (v.deleted) w.del();
    w.end();

    b.journal.write(bank_doc(v, p), b.journal.lines_for(2));
  }
  w.finish(b.res);
}

// The items of the copies (OPISY_ZB), numbered across all copies.
class CopyItems {
 public:
  explicit CopyItems(TableWriter& w)
      : w_(w), ID(w.f("ID_FA")), ZCIS(w.f("ZCIS")), ZNAZ(w.f("ZNAZ")), ZMNO(w.f("ZMNO")), ZCEN(w.f("ZCEN")),
        ZJME(w.f("ZJME")), ZSAZ(w.f("ZSAZ")), ZCASTKAB(w.f("ZCASTKAB")), ZCASTKA(w.f("ZCASTKA")) {}

  // Writes `items` items of the copy `id` sharing `base`; returns the
  // copy's text of goods (the first six).
  std::string write(const std::string& id, uint32_t items, int64_t base) {
    std::string text;
    int64_t left = base;
    for (uint32_t k = 0; k < items; ++k) {
      // Runs on across copies, so the goods differ from copy to copy and the deleted items fall at
      // a fixed distance.
      const uint32_t t = seq_++;
      // The last item takes the rest, so the items add up to base: 10000 in three is 3333, 3333
      // and 3334. With no items nothing is written and the text is empty.
      int64_t part = k + 1 == items ? left : base / int64_t(items);
      left -= part;
      const int64_t qty = 1000 * (1 + t % 12);         // three decimals
      // From hundredths to thousandths, then divided by the whole quantity: a part of 10000 for 4
      // units gives 25000, that is 25.000 each.
      const int64_t price = part * 10 / (qty / 1000);  // per unit, three decimals
      w_.begin();
      w_.text(ID, id);
      w_.num(ZCIS, k + 1);
      w_.text(ZNAZ, pick(kItems, t));
      w_.num(ZMNO, qty, 3);
      w_.num(ZCEN, price, 3);
      w_.text(ZJME, pick(kUnits, t));
      w_.num(ZSAZ, 21);
      w_.money(ZCASTKAB, part);
      w_.money(ZCASTKA, part * 121 / 100);
      if (t % 151 == 75) w_.del();
      w_.end();
      if (k < 6) text += std::string(pick(kItems, t)) + "  " + std::to_string(1 + t % 12) + " " + pick(kUnits, t) + "\r\n";
    }
    return text;
  }

 private:
  TableWriter& w_;
  uint32_t seq_ = 0;
  const int ID, ZCIS, ZNAZ, ZMNO, ZCEN, ZJME, ZSAZ, ZCASTKAB, ZCASTKA;
};

// The invoices a copy refers to (OPISY_FA).
class CopyRefs {
 public:
  explicit CopyRefs(TableWriter& w)
      : w_(w), ID(w.f("ID_FA")), FAKT(w.f("ID_FAKT")), CIS(w.f("CISFA")), DUZP(w.f("DUZPFA")),
        PRI(w.f("PRIFA")), DAT(w.f("DATFA")), CAS(w.f("CASFA")), ZBY(w.f("ZBYFA")) {}

  void write(const std::string& id, const InvoiceRef& orig) {
    w_.begin();
    w_.text(ID, id);
    w_.text(FAKT, orig.id);
    w_.num(CIS, orig.cis);
    w_.date(DUZP, orig.date);
    w_.date(PRI, orig.date);
    w_.date(DAT, orig.date + 14);
    w_.money(CAS, orig.total);
    w_.money(ZBY, 0);
    w_.end();
  }

 private:
  TableWriter& w_;
  const int ID, FAKT, CIS, DUZP, PRI, DAT, CAS, ZBY;
};

// Copies of issued invoices with their items and references.
void write_opisy(Books& b) {
  // All three tables are open together, since the items and references are written while their
  // copy is being made.
  TableWriter w(b.dir, "OPISY");
  TableWriter zb(b.dir, "OPISY_ZB");
  TableWriter fa(b.dir, "OPISY_FA");
  const int ID = w.f("ID"), DRU = w.f("DRU"), DAT = w.f("DAT"), CIS = w.f("CIS"), OCASTKA = w.f("OCASTKA"),
            OCAS2 = w.f("OCAS2"), ODAN2 = w.f("ODAN2"), SD1 = w.f("SD1"), SD2 = w.f("SD2"), ADR1 = w.f("ADR1"),
            OZBOZI = w.f("OZBOZI"), OTYP = w.f("OTYP"), ONAST_VF = w.f("ONAST_VF"), OCFM = w.f("OCFM"),
            ONA1 = w.f("ONA1"), OULI = w.f("OULI"), OOBE = w.f("OOBE"), OPSC = w.f("OPSC"), OICO = w.f("OICO"),
            ODIC = w.f("ODIC"), OUCT = w.f("OUCT"), ODATPL = w.f("ODATPL"), ODATVY = w.f("ODATVY"),
            ODATOD = w.f("ODATOD"), OSPL = w.f("OSPL"), OPLA = w.f("OPLA"), ONAPMENA = w.f("ONAPMENA"),
            ODFA1 = w.f("ODFA1"), OBANK_UCET = w.f("OBANK_UCET"), OCISD = w.f("OCISD"), ODATD = w.f("ODATD");
  CopyItems copy_items(zb);
  CopyRefs copy_refs(fa);
  const uint32_t n = b.size.copies;
  // The copies are split into ordinary ones, then those of December 2013, then undated ones. For
  // 90 copies that is 86, 3 and 1; a single copy falls into the second group, and the three always
  // add up to n.
  const uint32_t n13 = n == 0 ? 0 : std::max<uint32_t>(1, n / 30);
  const uint32_t nempty = n > n13 ? std::max<uint32_t>(1, n / 100) : 0;
  const uint32_t nmain = n - n13 - nempty;
  // Only invoices with an ID that are not deleted can be copied or referred to.
  std::vector<const InvoiceRef*> live;
  for (const InvoiceRef& r : b.issued)
    if (!r.deleted && !r.id.empty()) live.push_back(&r);
  for (uint32_t j = 0; j < n; ++j) {
    InvoiceRef own;
    const InvoiceRef* r = nullptr;
    if (j < nmain && !live.empty()) {
      // Walks evenly through the list from its start; when there are more copies than invoices,
      // neighbours share one. The product is taken in 64 bits.
      r = live[uint64_t(j) * live.size() / std::max<uint32_t>(1, nmain)];
    } else {
      // Numbers from 5000000 up, away from the invoices' own, which start at 1.
      own.id = doc_id('O', 5000000 + j);
      own.partner = j;
      own.cis = 213000 + j;
      own.total = 24200;
      // Copies of December 2013, and copies with no date of supply.
      own.date = j < nmain + n13 || live.empty() ? xb::julian_from_ymd(2013, 12, 2) + int32_t(j % 25) : 0;
      r = &own;
    }
    const Partner& p = b.partners[r->partner % b.partners.size()];
    // An undated copy still needs a day of issue and gets 30 June 2014; ODATPL below keeps the
    // empty date.
    const int32_t issued_on = r->date ? r->date : xb::julian_from_ymd(2014, 6, 30);
    const int64_t total = r->total;
    const int64_t base = total * 100 / 121;
    // The first copies take one item more when the division leaves a rest: 10 items over 4 copies
    // are 3, 3, 2 and 2.
    const uint32_t items = b.size.copy_items / std::max<uint32_t>(1, n) + (j < b.size.copy_items % std::max<uint32_t>(1, n) ? 1 : 0);
    // Written before the copy's record because the returned text goes into its memo.
    const std::string text = copy_items.write(r->id, items, base);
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
      // Some copies name an invoice from the same list; its number and date go into the copy and
      // the details into OPISY_FA.
      const InvoiceRef* orig = live[(uint64_t(j) * 31) % live.size()];
      w.num(OCISD, orig->cis);
      w.date(ODATD, orig->date);
      copy_refs.write(r->id, *orig);
    }
    if (j % 101 == 50) w.del();
    w.end();
  }
  w.finish(b.res);
  zb.finish(b.res);
  fa.finish(b.res);
}

}  // namespace

void write_documents(const std::string& dir, const DemoSize& size, const std::vector<Partner>& partners,
                     DemoResult* res) {
  TableWriter jw(dir, "HLAKNIF");
  // The count must equal the documents booked below, or the lines would not add up to the
  // requested total.
  Journal journal(jw, size, size.invoices + size.cash + size.bank);
  Books b{dir, size, partners, std::max<uint32_t>(1, uint32_t(partners.size())), journal, res, {}, {}};
  // The shares of issued and received invoices, with a few to spare, so the vectors need not grow
  // while being filled.
  b.issued.reserve(size.invoices * 5 / 9 + 8);
  b.received.reserve(size.invoices * 4 / 9 + 8);
  // The invoices come first, because cash documents and payments look for one to settle.
  write_faktury(b);
  write_pokladna(b);
  write_platby(b);
  // The last booking is done by now; the copies write no journal lines and need only the issued
  // invoices.
  jw.finish(res);
  write_opisy(b);
}

}  // namespace ym::demo
