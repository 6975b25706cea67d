/*
 * Checks how a Czech text becomes the German or English one. A TxContext from lang() carries the
 * language, the flag for English reports and, if wanted, a table and a collector; tx, jaz and the
 * caption walk all work from it. The tests go from the bottom up: the built-in table and the
 * upper-casing that lookups rest on, then single texts, then trees of TxNode, with Collected
 * recording which unknown texts were reported.
 */
#include "qb_class/tx.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qb_class {
namespace {

// Stands in for preklad.dbf: keeps each text once, counts the calls.
struct Collected {
  std::vector<std::string> texts;
  int calls = 0;
  // The function keeps a pointer to this object, so a Collected must outlive the TxContext it is
  // given to and must not move. calls rises for a repeated text too.
  TxCollector collector() {
    return [this](const std::string& t) {
      ++calls;
      for (const auto& x : texts)
        if (x == t) return;
      texts.push_back(t);
    };
  }
};

TxContext lang(int txjazyk, bool sest_en, Collected* c = nullptr) {
  TxContext ctx;
  ctx.txjazyk = txjazyk;
  ctx.sest_en = sest_en;
  if (c) ctx.collect = c->collector();
  return ctx;
}

// Takes the length from the lead byte and wants each further byte to be of the form 10xxxxxx. Ú,
// bytes C3 9A, gives 2 and passes; a lone 9A gives 0 and fails, as do C0 and C1, which could only
// start overlong forms.
bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 && b >= 0xC2 ? 2 : (b & 0xF0) == 0xE0 ? 3
             : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(TxTable, RowsShownStandAsGivenAtTheTop) {
  const TxRow shown[] = {
      {"tisk", "Drucken", "Print"},
      {"OK", "JA", "OK"},
      {"konec", "Ende", "End"},
      {"k o n e c", "E n d e", "C a n c e l"},
      {"Období", "Zeitraum", "Period"},
      {"Účet", "Konto", "Acco."},
      {"Analytický účet", "Hilfskonto", "Sub-account"},
      {"Syntetický účet", "Sammelkonto", "Control Account"},
      {"Středisko", "Stelle", "Center"},
      {"Má dáti", "Soll", "Debit"},
      {"Hlavní kniha", "Hauptbuch", "General Ledger"},
      {"Předmět podnikání", " ", "Subject of Business"},
  };
  auto rows = tx_rows();
  // The count is exact, so a row added to or taken from the table has to be followed here; it also
  // guards the indexing below.
  ASSERT_EQ(rows.size(), 620u);
  for (size_t i = 0; i < std::size(shown); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].cz, shown[i].cz);
    EXPECT_EQ(rows[i].de, shown[i].de);
    EXPECT_EQ(rows[i].en, shown[i].en);
  }
}

TEST(TxTable, EveryRowIsUsableAndReachable) {
  std::set<std::string> keys;
  for (const TxRow& r : tx_rows()) {
    SCOPED_TRACE(std::string(r.cz));
    ASSERT_FALSE(r.cz.empty());
    ASSERT_FALSE(r.de.empty());
    ASSERT_FALSE(r.en.empty());
    EXPECT_TRUE(valid_utf8(r.cz) && valid_utf8(r.de) && valid_utf8(r.en));
    EXPECT_LE(tx_length(r.cz), 54u);
    // The lookups trim and take a trailing colon off, so a key with either
    // could never be found.
    EXPECT_NE(r.cz.front(), ' ');
    EXPECT_NE(r.cz.back(), ' ');
    EXPECT_NE(r.cz.back(), ':');
    EXPECT_NE(r.en.front(), ' ');
    EXPECT_NE(r.en.back(), ' ');
    if (r.cz != "Předmět podnikání") {
      EXPECT_NE(r.de.front(), ' ');
      EXPECT_NE(r.de.back(), ' ');
    }
    // A second row with an equal key would never be shown.
    EXPECT_TRUE(keys.insert(tx_upper(r.cz)).second) << "key occurs twice";
    // Compares addresses: the built-in table must hand out the very rows that tx_rows() lists.
    EXPECT_EQ(TxTable::builtin().find(r.cz), &r);
  }
}

// find ignores letter case but does not trim; that is the work of tx, which would find the key
// behind "Saldo " as well.
TEST(TxTable, FirstOfEqualKeysWins) {
  const TxRow rows[] = {
      {"Saldo", "Saldo", "Balance"},
      {"SALDO", "Kontostand", "Account balance"},
      {"saldo", "x", "y"},
  };
  TxTable table(rows);
  EXPECT_EQ(table.find("saldo"), &rows[0]);
  EXPECT_EQ(table.find("SaLdO"), &rows[0]);
  EXPECT_EQ(table.find("Sald"), nullptr);   // whole texts only
  EXPECT_EQ(table.find("Saldo "), nullptr);

  TxContext ctx = lang(2, false);
  ctx.table = &table;
  EXPECT_EQ(tx(ctx, "SALDO"), "Balance");
}

TEST(TxUpper, CzechAndGermanLetters) {
  EXPECT_EQ(tx_upper("účet"), "ÚČET");
  EXPECT_EQ(tx_upper("příliš žluťoučký kůň úpěl ďábelské ódy"),
            "PŘÍLIŠ ŽLUŤOUČKÝ KŮŇ ÚPĚL ĎÁBELSKÉ ÓDY");
  EXPECT_EQ(tx_upper("äöü ß ľĺ"), "ÄÖÜ ß ĽĹ");
  // The literals are split because \xffb would be read as a single hex escape.
  EXPECT_EQ(tx_upper("a\xff" "b"), "A\xff" "B");  // bad byte passes
  // Counts characters, not bytes: Ú takes two bytes, so these five characters are six bytes.
  EXPECT_EQ(tx_length("Účet:"), 5u);
}

// In Czech tx returns before it trims, looks up or collects, so even the outer blanks of "
// Období:  " stay, and given German and English texts are ignored.
TEST(Tx, CzechReturnsTheTextUntouchedAndCollectsNothing) {
  Collected c;
  TxContext ctx = lang(0, false, &c);
  for (const char* text : {"  Období:  ", "tisk", "neznámý text ", "", " "}) {
    EXPECT_EQ(tx(ctx, text), text);
  }
  EXPECT_EQ(tx(ctx, "tisk", "Druck", "Printing"), "tisk");
  EXPECT_EQ(c.calls, 0);
}

// tx trims, takes one trailing colon off, looks the rest up without regard to case and puts the
// colon back: " tisk: " becomes "tisk:", then the key "tisk", then "Print:". For an unknown key
// the trimmed text comes back. The single blank that stands for a German wording is returned like
// any other translation.
TEST(Tx, TranslatesThroughTheTable) {
  struct Case {
    int txjazyk;
    bool sest_en;
    const char* cz;
    const char* want;
  } cases[] = {
      {2, false, "Období:", "Period:"},
      {2, false, "  období  ", "Period"},
      {2, false, "  Období :", "Období :"},    // "Období " is not a key
      {2, false, "Účet", "Acco."},
      {2, false, "ÚČET", "Acco."},
      {1, false, "ÚČET:", "Konto:"},
      {1, false, "Předmět podnikání", " "},   // no German wording
      {2, false, "Předmět podnikání", "Subject of Business"},
      {1, false, "k o n e c", "E n d e"},
      {2, false, "K O N E C", "C a n c e l"},
      {1, false, "OK", "JA"},
      {1, false, "Saldokonto", "Offene Posten"},
      {2, false, "Saldokonto", "Open items"},
      {0, true, "Hlavní kniha", "General Ledger"},  // reports in English
      {1, true, "Hlavní kniha", "Hauptbuch"},       // German wins over sest_en
      {2, false, ":", ":"},                          // one character: no colon taken off
      {2, false, " tisk: ", "Print:"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cz);
    TxContext ctx = lang(k.txjazyk, k.sest_en);
    EXPECT_EQ(tx(ctx, k.cz), k.want);
  }
}

// std::nullopt means not given and leads to the table, while an empty string is given and wins. A
// text given for another language is no substitute: German with only "Printing" given shows
// "Drucken" from the table.
TEST(Tx, GivenTextsComeBeforeTheTable) {
  TxContext de = lang(1, false);
  EXPECT_EQ(tx(de, "tisk", "Druck"), "Druck");
  EXPECT_EQ(tx(de, "tisk", ""), "");  // given, even when empty
  EXPECT_EQ(tx(de, "tisk", std::nullopt, "Printing"), "Drucken");

  TxContext en = lang(2, false);
  EXPECT_EQ(tx(en, "tisk", "Druck", "Printing"), "Printing");
  EXPECT_EQ(tx(en, "tisk", "Druck"), "Print");

  TxContext rep = lang(0, true);
  EXPECT_EQ(tx(rep, "tisk", "Druck", "Printing"), "Printing");
}

TEST(Tx, UnknownTextIsTrimmedAndCollectedOnce) {
  Collected c;
  TxContext ctx = lang(2, false, &c);
  EXPECT_EQ(tx(ctx, "  Neznámý termín  "), "Neznámý termín");
  EXPECT_EQ(tx(ctx, "Neznámý termín:"), "Neznámý termín:");
  EXPECT_EQ(tx(ctx, "Neznámý termín"), "Neznámý termín");
  EXPECT_EQ(tx(ctx, "Období"), "Period");
  // Three unknown lookups make three calls, as tx does not hold back repeats; dropping them is the
  // collector's work. The colon is off before the call, so all three report the same text.
  EXPECT_EQ(c.calls, 3);
  EXPECT_EQ(c.texts, std::vector<std::string>{"Neznámý termín"});

  // An empty text has nothing to translate or collect.
  EXPECT_EQ(tx(ctx, "   "), "");
  EXPECT_EQ(c.calls, 3);

  // Without a collector an unknown text is just shown in Czech.
  TxContext bare = lang(1, false);
  EXPECT_EQ(tx(bare, " Jiný termín "), "Jiný termín");
}

// An invalid language is corrected where it is stored, in the context or in the value passed in,
// so later calls see 0. The range is not the only test: the string "2" and the number 1.5 are
// reset as well.
TEST(Tx, LanguageOutOfRangeIsResetToCzech) {
  Collected c;
  TxContext ctx = lang(7, false, &c);
  EXPECT_EQ(tx(ctx, " Období "), " Období ");
  EXPECT_EQ(ctx.txjazyk, 0);
  EXPECT_EQ(c.calls, 0);

  xb::Value v = xb::Value::Number(7);
  EXPECT_EQ(tx_language(v), 0);
  EXPECT_TRUE(v == xb::Value::Number(0));
  xb::Value s = xb::Value::Char("2");
  EXPECT_EQ(tx_language(s), 0);
  EXPECT_TRUE(s.is_number());
  xb::Value half = xb::Value::Number(1.5);
  EXPECT_EQ(tx_language(half), 0);
  xb::Value two = xb::Value::Number(2);
  EXPECT_EQ(tx_language(two), 2);
  EXPECT_TRUE(two == xb::Value::Number(2));

  xb::Value yes = xb::Value::Logical(true), one = xb::Value::Number(1);
  EXPECT_TRUE(tx_sest_en(&yes));
  EXPECT_FALSE(tx_sest_en(&one));
  EXPECT_FALSE(tx_sest_en(nullptr));
}

// A number or a null as the Czech text yields five question marks; jaz, when it has nothing to
// show, yields six.
TEST(Tx, ValuesThatAreNotText) {
  TxContext ctx = lang(0, false);
  EXPECT_EQ(tx(ctx, xb::Value::Number(5)), "?????");
  EXPECT_EQ(tx(ctx, xb::Value::Null(xb::Type::Char)), "?????");
  EXPECT_EQ(tx(ctx, xb::Value::Char(" tisk ")), " tisk ");

  TxContext de = lang(1, false);
  xb::Value num = xb::Value::Number(1), druck = xb::Value::Char("Druck");
  EXPECT_EQ(tx(de, xb::Value::Char("tisk"), &num), "Drucken");  // not text: not given
  EXPECT_EQ(tx(de, xb::Value::Char("tisk"), &druck), "Druck");
}

// The cases follow one order: German for language 1, then English for language 2 or English
// reports, then Czech, then six question marks. Language 1 with sest_en and no German shows
// English; language 2 with only German given shows the marks, as German is not borrowed. A blank
// counts as given.
TEST(Jaz, PicksOneOfThree) {
  struct Case {
    int txjazyk;
    bool sest_en;
    TxArg cz, de, en;
    const char* want;
  } cases[] = {
      {0, false, "cz", "de", "en", "cz"},
      {1, false, "cz", "de", "en", "de"},
      {2, false, "cz", "de", "en", "en"},
      {0, true, "cz", "de", "en", "en"},
      {1, true, "cz", "de", "en", "de"},
      {1, true, "cz", std::nullopt, "en", "en"},
      {1, false, "cz", " ", "en", " "},
      {2, false, "cz", "de", std::nullopt, "cz"},
      {2, false, std::nullopt, "de", std::nullopt, "??????"},
      {0, false, std::nullopt, std::nullopt, std::nullopt, "??????"},
  };
  for (const Case& k : cases) {
    TxContext ctx = lang(k.txjazyk, k.sest_en);
    EXPECT_EQ(jaz(ctx, k.cz, k.de, k.en), k.want) << k.txjazyk << k.sest_en;
  }
}

// A form with a label, a page frame with pages, a grid with headers, an
// option group, a control without a caption and the help button.
TxNode sample_form() {
  // The inner node shows whether the walk goes on below the help button: "konec" is a table key
  // and would change to "End".
  TxNode help("WHelp", " tisk ", {TxNode("inner", "konec")});
  TxNode grid("grid1", std::nullopt,
              {TxNode("header1", "Číslo účtu"), TxNode("header2", " Má dáti ")});
  TxNode pages("pf", std::nullopt,
               {TxNode("page1", "Hlavní kniha"), TxNode("page2", "Saldokonto", {grid})});
  TxNode group("og", std::nullopt, {TxNode("opt1", "Období :"), TxNode("opt2", " : ")});
  TxNode text("txt", std::nullopt);
  return TxNode("form", " Účet ", {TxNode("lbl", "  Neznámý popis:  "), pages, group, text, help});
}

TEST(Preloz, WalksEveryCaptionOnce) {
  Collected c;
  TxContext ctx = lang(2, false, &c);
  TxNode form = sample_form();
  qb_preklad(ctx, form);

  EXPECT_EQ(*form.caption, "Acco.");
  EXPECT_FALSE(form.tooltips);
  const auto& k = form.children;
  EXPECT_EQ(*k[0].caption, "Neznámý popis:");
  EXPECT_EQ(*k[1].children[0].caption, "General Ledger");
  EXPECT_EQ(*k[1].children[1].caption, "Open items");
  EXPECT_EQ(*k[1].children[1].children[0].children[0].caption, "Account number");
  EXPECT_EQ(*k[1].children[1].children[0].children[1].caption, "Debit");
  // Captions close the gap before the colon first, so "Období :" is looked up as "Období" and
  // found, where plain tx leaves it alone.
  EXPECT_EQ(*k[2].children[0].caption, "Period:");  // blank before the colon goes
  EXPECT_EQ(*k[2].children[1].caption, ":");        // one character: only trimmed
  EXPECT_FALSE(k[3].caption.has_value());
  // The help button is disabled and nothing in it is touched.
  EXPECT_FALSE(k[4].enabled);
  EXPECT_EQ(*k[4].caption, " tisk ");
  EXPECT_EQ(*k[4].children[0].caption, "konec");
  // Only the unknown Czech text reaches the collector; no translated text
  // comes back to it as unknown.
  EXPECT_EQ(c.texts, std::vector<std::string>{"Neznámý popis"});
  EXPECT_EQ(c.calls, 1);
}

// Unlike tx, the caption walk trims in Czech too and closes the gap before a colon; only the
// lookup and the collecting fall away. Tooltips stay on here, while the English walk above turns
// them off.
TEST(Preloz, CzechOnlyTrims) {
  Collected c;
  TxContext ctx = lang(0, false, &c);
  TxNode form = sample_form();
  qb_preklad(ctx, form);
  EXPECT_TRUE(form.tooltips);
  EXPECT_EQ(*form.caption, "Účet");
  EXPECT_EQ(*form.children[0].caption, "Neznámý popis:");
  EXPECT_EQ(*form.children[2].children[0].caption, "Období:");
  EXPECT_EQ(*form.children[1].children[1].children[0].children[1].caption, "Má dáti");
  EXPECT_EQ(c.calls, 0);

  preklad(ctx, nullptr);  // not an object: nothing happens
}

// The list form writes its results through the pointers and passes over null ones. A caption of
// blanks becomes empty.
TEST(Preloz, PlainCaptionLists) {
  TxContext ctx = lang(1, false);
  std::string a = " Hlavní kniha: ", b = "x", d = "Má dáti";
  std::vector<std::string*> list{&a, nullptr, &b, &d};
  tx_captions(ctx, list);
  EXPECT_EQ(a, "Hauptbuch:");
  EXPECT_EQ(b, "x");
  EXPECT_EQ(d, "Soll");
  EXPECT_EQ(tx_caption(ctx, "  "), "");
}

}  // namespace
}  // namespace qb_class
