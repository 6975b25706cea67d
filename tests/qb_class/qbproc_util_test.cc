// The small services: the EAN-13 check digit, week texts across year ends,
// the record clipboard (two cuts, protected keys, shared fields only) and
// the environment dialog.
#include "qb_class/qbproc_util.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/session.h"
#include "qb_env_util.h"

using namespace qb_class;
using qbtest::QbEnv;

namespace {

TEST(Ean13, CheckDigitAndNotices) {
  struct Case {
    const char* in;
    const char* out;
    bool notice;
  } cases[] = {
      {"400638133393", "4006381333931", true},    // twelve digits: the digit is added
      {"4006381333931", "4006381333931", false},  // valid: as it is, silently
      {"4006381333932", "4006381333931", true},   // wrong last digit: corrected, told
      {"40063813339312", "4006381333931", true},  // fourteen: the first twelve
      {"  590123412345 ", "5901234123457", true},
      {"123", "1230000000000", true},  // filled up with zeros before the digit
      {"", "", false},
      {"000000", "", false},
      {"abc123", "", false},
  };
  for (const auto& c : cases) {
    QbEnv e("ean");
    EXPECT_EQ(e.qb().k_ean13(c.in), c.out) << c.in;
    EXPECT_EQ(e.ui.wait_text(), c.notice ? "Opravil jsem kontrolní číslici" : "") << c.in;
  }
  EXPECT_TRUE(ean13_of("4006381333932").wrong_check);
  EXPECT_TRUE(ean13_of("400638133393").completed);
}

TEST(Weeks, LateDecemberAndEarlyJanuary) {
  struct Case {
    int y, m, d, rule;
    int year, week;
  } cases[] = {
      // Rule 2: the week with four days of the year.
      {2014, 12, 29, 2, 2015, 1},   // Monday of week 1 of 2015
      {2014, 12, 31, 2, 2015, 1},
      {2015, 1, 1, 2, 2015, 1},
      {2015, 12, 31, 2, 2015, 53},  // 2015 has 53 weeks
      {2016, 1, 3, 2, 2015, 53},
      {2016, 1, 4, 2, 2016, 1},
      {2010, 1, 1, 2, 2009, 53},
      {2012, 12, 31, 2, 2013, 1},
      {2020, 12, 31, 2, 2020, 53},
      {2021, 1, 3, 2, 2020, 53},
      // Rule 1: the week with 1 January is week 1.
      {2014, 12, 29, 1, 2015, 1},
      {2015, 12, 31, 1, 2016, 1},
      {2016, 12, 31, 1, 2017, 1},   // the week of Sunday 1 January 2017
      {2017, 12, 31, 1, 2017, 53},  // a Sunday; 2018 starts on a Monday
      {2016, 1, 1, 1, 2016, 1},
      // Rule 3: the first full week.
      {2016, 1, 3, 3, 2015, 52},
      {2016, 1, 4, 3, 2016, 1},
      {2015, 12, 31, 3, 2015, 52},
      {2018, 1, 1, 3, 2018, 1},  // a Monday
  };
  for (const auto& c : cases) {
    int year = 0;
    int week = week_of(xb::julian_from_ymd(c.y, c.m, c.d), c.rule, &year);
    EXPECT_EQ(year, c.year) << c.d << "." << c.m << "." << c.y << " rule " << c.rule;
    EXPECT_EQ(week, c.week) << c.d << "." << c.m << "." << c.y << " rule " << c.rule;
  }
}

TEST(Weeks, PrevodTextMarkAndVariables) {
  QbEnv e("prevod");
  xb::create_table(e.path("dodv.dbf"),
                   {{"DTD", 'L', 1}, {"DPT", 'N', 1}, {"DAB", 'L', 1}, {"DTAZ", 'N', 1}, {"DTAK", 'N', 1}});
  ASSERT_TRUE(e.qb().use("DODV", e.path("dodv")));
  xb::WorkArea& w = *current_session().find("DODV");
  w.append_blank();
  const xb::Value d = xb::Value::DateYmd(2014, 12, 31);  // a Wednesday
  EXPECT_EQ(e.qb().prevod(d).julian(), d.julian());     // weeks off: the date
  w.replace("DTD", xb::Value::Logical(true));
  w.replace("DPT", xb::Value::Number(2, 0));
  EXPECT_EQ(e.qb().prevod(d).str, "2015   1");
  w.replace("DAB", xb::Value::Logical(true));
  w.replace("DTAZ", xb::Value::Number(1, 0));
  w.replace("DTAK", xb::Value::Number(3, 0));
  vars().set("rokX", xb::Value::Number(0, 0));
  vars().set("tydenX", xb::Value::Number(0, 0));
  vars().set("abX", xb::Value::Char(""));
  EXPECT_EQ(e.qb().prevod(d).str, "2015   1A");
  EXPECT_EQ(e.qb().prevod(xb::Value::DateYmd(2015, 12, 31)).str, "2015  53B");
  EXPECT_EQ(vars().get_num("tydenX"), 53);
  EXPECT_EQ(vars().get_num("rokX"), 2015);
  EXPECT_EQ(vars().get_str("abX"), "B");
  EXPECT_EQ(e.qb().prevod(xb::Value::Date(0)).str, "");
  EXPECT_EQ(vars().get_num("tydenX"), 0);
}

struct ClipEnv : QbEnv {
  ClipEnv() : QbEnv("copy") {
    std::filesystem::create_directories(path("PRAC"));
    xb::create_table(path("a.dbf"), {{"ID", 'C', 4}, {"NAZEV", 'C', 10}, {"CENA", 'N', 8, 2}, {"POZN", 'M', 4}});
    xb::create_table(path("b.dbf"), {{"ID", 'C', 4}, {"NAZEV", 'C', 10}, {"JINE", 'C', 5}});
    current_session().set_deleted(true);
    EXPECT_TRUE(qb().use("A", path("a")));
    xb::WorkArea& a = *current_session().find("A");
    for (const char* id : {"A1", "A2", "A3"}) {
      a.append_blank();
      a.replace("ID", xb::Value::Char(id));
      a.replace("NAZEV", xb::Value::Char(std::string("jmeno ") + id));
      a.replace("CENA", xb::Value::Number(12.5));
      a.replace("POZN", xb::Value::Char(std::string("poznámka ") + id));
    }
  }
  xb::WorkArea& a() { return *current_session().find("A"); }
  bool deleted(uint32_t r) {
    uint32_t here = a().recno();
    a().go(r);
    bool d = a().deleted();
    a().go(here);
    return d;
  }
};

TEST(Copy, TwoCutsLoseNoRecord) {
  ClipEnv e;
  e.a().go(1);
  e.qb().copy(1);
  EXPECT_EQ(e.ui.wait_text(), "Záznam byl zkopírován do klipboardu a vymazán ze seznamu.");
  EXPECT_TRUE(e.deleted(1));
  // A second cut before the first was pasted brings the first back.
  e.a().go(2);
  e.qb().copy(1);
  EXPECT_FALSE(e.deleted(1));
  EXPECT_TRUE(e.deleted(2));
  // Pasted: the cut record stays removed, and a later cut leaves it so.
  e.a().go(3);
  e.qb().copy(3, "ID");
  EXPECT_EQ(e.ui.wait_text(), "Data z klipboardu byla vložena do aktivního záznamu.");
  EXPECT_EQ(trim_text(e.a().get("ID").str), "A3");  // protected
  EXPECT_EQ(trim_text(e.a().get("NAZEV").str), "jmeno A2");
  EXPECT_EQ(e.a().get("POZN").str, "poznámka A2");
  e.a().go(1);
  e.qb().copy(1);
  EXPECT_TRUE(e.deleted(2));
  EXPECT_TRUE(e.deleted(1));
}

TEST(Copy, PasteChangesOnlySharedFieldsAndKeepsTheCurrentTable) {
  ClipEnv e;
  e.a().go(2);
  e.qb().copy(2);
  EXPECT_EQ(e.ui.wait_text(), "Záznam byl zkopírován do klipboardu.");
  EXPECT_FALSE(e.deleted(2));
  ASSERT_TRUE(e.qb().use("B", e.path("b")));
  xb::WorkArea& b = *current_session().find("B");
  b.append_blank();
  b.replace("ID", xb::Value::Char("B1"));
  b.replace("JINE", xb::Value::Char("xyz"));
  e.qb().copy(3, "ID", "");
  EXPECT_EQ(current_session().current().alias(), "B");
  EXPECT_EQ(trim_text(b.get("ID").str), "B1");
  EXPECT_EQ(trim_text(b.get("NAZEV").str), "jmeno A2");
  EXPECT_EQ(trim_text(b.get("JINE").str), "xyz");
  EXPECT_FALSE(current_session().find("tmpKOPIE"));
  // Without protected names every shared field is written.
  e.qb().copy(3, 1, 2);
  EXPECT_EQ(trim_text(b.get("ID").str), "A2");
  e.qb().copy(7);
  EXPECT_EQ(e.ui.last(ui::EventKind::kWait)->text, "Nebyl zadán mód pro metodu QB.COPY(). ");
  EXPECT_EQ(e.ui.last(ui::EventKind::kWait)->wait.mode, ui::Wait::kKey);
}

TEST(Prostrw, TheEnvironmentDialog) {
  QbEnv e("prostr");
  e.qb().station = "STANICE1 OPERATOR";
  std::vector<std::string> shown;
  e.ui.on_form("Informace o prostředí", [&](ui::FormDriver& d) {
    EXPECT_TRUE(d.form().always_on_top);
    EXPECT_FALSE(d.form().min_max_buttons);
    for (const char* n : {"adresar", "disk", "volno", "stanice", "verze"}) {
      EXPECT_TRUE(d.control(n).read_only);
      EXPECT_FALSE(d.control(n).tab_stop);
      shown.push_back(d.text(n));
    }
    EXPECT_EQ(d.control("qb_konec").caption, "");
    d.click("qb_konec");
  });
  e.qb().prostrw();
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0].back(), '\\');
  EXPECT_EQ(shown[3], "STANICE1 OPERATOR");
  EXPECT_EQ(shown[4], kEngineVersion);
  EXPECT_NE(shown[2].find_first_of("123456789"), std::string::npos);
}

}  // namespace
