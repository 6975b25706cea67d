// Search in a table: the dialog's offer, the directions, the matching
// flags on Czech names, positioning through a tag, and what a failure tells.
#include "qb_class/qb_hledej.h"

#include <gtest/gtest.h>

#include "engine/index.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_proc.h"
#include "qb_env_util.h"

using namespace qb_class;
using qbtest::QbEnv;

namespace {

// The order fixes the record numbers used in the tests: Novák is record 1, Dvořák record 6. CIS is
// ten times the record number.
const std::vector<std::string> kNames = {"Novák", "Stavby ze dřeva", "Čermák", "Dřevostavby", "Šťáva",
                                         "Dvořák"};

// A table of names opened as LIDE and standing on its first record, with helpers that drive the
// search dialog and tell where the pointer ended.
struct SearchEnv : QbEnv {
  SearchEnv() : QbEnv("hledej") {
    std::string p = path("lide.dbf");
    xb::create_table(p, {{"JMENO", 'C', 20}, {"CIS", 'N', 5}});
    xb::Session& s = current_session();
    xb::UseOptions ex;
    ex.exclusive = true;
    xb::WorkArea& w = s.use(p, "LIDE", ex);
    int i = 0;
    for (const std::string& n : kNames) {
      w.append_blank();
      w.replace("JMENO", xb::Value::Char(n));
      w.replace("CIS", xb::Value::Number(++i * 10, 0));
    }
    xb::build_tags(w, {{"CIS", "CIS", ""}, {"JMENO", "UPPER(JMENO)", ""}});
    // The exclusive open used for filling is closed, and the table is opened again through QbProc,
    // as the searches use it.
    s.close("LIDE");
    EXPECT_TRUE(qb().use("LIDE", p));
    area().go_top();
  }
  // Looks the area up at each call, so LIDE has to be open whenever it is used.
  xb::WorkArea& area() { return *current_session().find("LIDE"); }
  // One search through the dialog: the value typed and the button pressed.
  void search(const std::string& value, const std::string& button, const std::string& pole = "JMENO",
              const std::string& typ = "C", const std::string& seek = "") {
    // The handler is registered first, because hledej opens the dialog and returns only after it
    // has been closed.
    ui.on_form("Hledání podle podmínky", [value, button](ui::FormDriver& d) {
      // An empty value leaves the one the dialog offers.
      if (!value.empty()) {
        EXPECT_TRUE(d.set("hodnota", value));
      }
      EXPECT_TRUE(d.click(button));
    });
    qb().hledej(typ, pole, "", "", "", seek, "");
  }
  std::string name() { return area().eof() ? "<eof>" : trim_text(area().get("JMENO").str); }
};

TEST(Hledej, DirectionsAndFlagsOnCzechNames) {
  struct Case {
    const char* what;
    // The dialog's buttons for the next and previous match start beside this record, so it decides
    // which matches can be reached.
    uint32_t from;  // record to start on
    bool prefix, plain_letters;
    const char* value;
    const char* button;
    const char* lands;  // "" stays on the starting record
    bool found;
  };
  // Some traces: with the prefix flag, dřev passes over record 2, where it stands inside the text,
  // and lands on record 4. Going back from record 6, ák passes Šťáva and Dřevostavby and stops at
  // record 3, before it gets to Novák.
  const Case cases[] = {
      {"anywhere, with diacritics", 1, false, false, "dřev", "další", "Stavby ze dřeva", true},
      {"without the flag drev is not dřev", 1, false, false, "drev", "další", "", false},
      {"diacritics ignored", 1, false, true, "drev", "další", "Stavby ze dřeva", true},
      {"Čermák by cermak", 1, false, true, "cermak", "další", "Čermák", true},
      {"prefix finds the beginning only", 1, true, false, "dřev", "další", "Dřevostavby", true},
      {"prefix without diacritics", 1, true, true, "cerm", "další", "Čermák", true},
      {"ť is not mapped", 1, false, true, "stava", "další", "", false},
      {"so it is found as it is", 1, false, true, "šťáva", "další", "Šťáva", true},
      {"mapped before upper case: Ť is not ť", 1, false, true, "ŠŤÁVA", "další", "", false},
      {"from the top tests the first record", 4, false, false, "novák", "od začátku", "Novák", true},
      {"next skips the current record", 3, false, true, "cermak", "další", "", false},
      {"back from the end", 6, false, false, "ák", "zpět", "Čermák", true},
      {"back on the first finds nothing", 1, false, false, "novák", "zpět", "", false},
      {"next on the last finds nothing", 6, false, false, "dvořák", "další", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new environment for each case, since the flags, the outcome and the last typed value are
    // kept in QbProc.
    SearchEnv e;
    e.qb().hledej_dle_pocatku = c.prefix;
    e.qb().hledani_bez_diakritiky = c.plain_letters;
    e.area().go(c.from);
    // Taken before the search, because a failed search must bring the pointer back to this record.
    std::string start = e.name();
    e.search(c.value, c.button);
    EXPECT_EQ(e.name(), *c.lands ? c.lands : start);
    EXPECT_EQ(e.qb().hledani_nasel, c.found);
    EXPECT_EQ(e.ui.wait_text(), c.found ? "" : "Nenašel jsem");
  }
}

TEST(Hledej, InTheIndexOrderAndOnNumbers) {
  SearchEnv e;
  // In the tag's byte order: Dvořák, Dřevostavby, Novák, Stavby ze dřeva,
  // Šťáva, Čermák (Dvořák is the last record of the file).
  xb::set_order(e.area(), "JMENO");
  e.area().go_top();
  // The pointer is on Dvořák, which contains ák too, but the search starts with the record after
  // it.
  e.search("ák", "další");
  EXPECT_EQ(e.name(), "Novák");
  e.search("ák", "další");
  EXPECT_EQ(e.name(), "Čermák");
  // A number is compared by equality, whatever the picture.
  e.search("40", "od začátku", "CIS", "N");
  EXPECT_EQ(e.name(), "Dřevostavby");
}

TEST(Hledej, OfferedValueAndCancel) {
  SearchEnv e;
  e.area().go(3);
  xb::Value offered;
  e.ui.on_form("Hledání podle podmínky", [&](ui::FormDriver& d) {
    offered = d.value("hodnota");
    EXPECT_EQ(d.control("hodnota").input_mask, "");  // twelve upper-case places
    EXPECT_EQ(d.control("hodnota").max_length, 12);
    EXPECT_TRUE(d.set("hodnota", "novák"));
    d.close_box();
  });
  // Set beforehand so that a cancelled search that wrote an outcome would be noticed.
  e.qb().hledani_nasel = true;
  e.qb().hledej("C", "JMENO", "", " ", " ", "", "");
  // The field is 20 characters wide and comes padded, hence the trim; the value typed by the user
  // below is compared as it is.
  EXPECT_EQ(trim_text(offered.str), "Čermák");  // the current record's value first
  EXPECT_EQ(e.area().recno(), 3u);             // Esc moves nothing
  EXPECT_TRUE(e.qb().hledani_nasel);           // and leaves the outcome
  // The value typed is offered at the next search of the field.
  e.ui.on_form("Hledání podle podmínky", [&](ui::FormDriver& d) {
    offered = d.value("hodnota");
    d.close_box();
  });
  e.qb().hledej("C", "JMENO", "", "", "", "", "");
  EXPECT_EQ(offered.str, "novák");
  // Another field offers its own value again.
  e.ui.on_form("Hledání podle podmínky", [&](ui::FormDriver& d) {
    offered = d.value("hodnota");
    d.close_box();
  });
  // The pointer is still on record 3, whose CIS is 3 * 10 = 30.
  e.qb().hledej("N", "CIS", "", "99999", "", "", "");
  EXPECT_EQ(offered.as_double(), 30);
}

TEST(Hledej, FailureNotices) {
  // The box flag replaces the wait window by a message box, and the silent flag wins over both, as
  // the last case shows.
  struct Case {
    bool silent, box;
    const char* wait;
    size_t boxes;
  } cases[] = {{false, false, "Nenašel jsem", 0}, {true, false, "", 0}, {false, true, "", 1}, {true, true, "", 0}};
  for (const Case& c : cases) {
    SearchEnv e;
    e.qb().Vypni_hlaseni_hledani = c.silent;
    e.qb().Messagebox_Hledani = c.box;
    e.search("xyz", "od začátku");
    EXPECT_FALSE(e.qb().hledani_nasel);
    EXPECT_EQ(e.ui.wait_text(), c.wait);
    // Stops the test on a wrong count, because the next lines read the first message.
    ASSERT_EQ(e.ui.events(ui::EventKind::kMessage).size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(e.ui.messages()[0], "Nenašel jsem.");
      EXPECT_EQ(e.ui.last(ui::EventKind::kMessage)->caption, "Upozornění ...");
    }
    EXPECT_EQ(e.area().recno(), 1u);
  }
}

TEST(Hledej, ThroughATag) {
  SearchEnv e;
  // The seek goes through the order that is set, so the tag on the searched field has to be chosen
  // before hledej is called.
  xb::set_order(e.area(), "CIS");
  bool one_button = false;
  e.ui.on_form("Hledání podle podmínky", [&](ui::FormDriver& d) {
    // With a seek expression there is no direction to choose: two buttons are hidden and the third
    // is renamed, so it is clicked by its new caption.
    one_button = !d.control("od_zacatku").visible && !d.control("zpet").visible &&
                 d.control("dalsi").caption == "hledej";
    EXPECT_TRUE(d.set("hodnota", "50"));
    d.click("hledej");
  });
  e.qb().hledej("N", "CIS", "", "99999", "", "hlhodnota", "");
  EXPECT_TRUE(one_button);
  EXPECT_EQ(e.name(), "Šťáva");
  EXPECT_TRUE(e.qb().hledani_nasel);
  // No key matches: the pointer stops at the nearest following key, but
  // the search has not found anything.
  e.search("35", "hledej", "CIS", "N", "hlhodnota");
  EXPECT_EQ(e.name(), "Dřevostavby");
  EXPECT_FALSE(e.qb().hledani_nasel);
  EXPECT_EQ(e.ui.wait_text(), "Nenašel jsem");
  // A seek expression over the value, evaluated for the search only.
  e.search("10", "hledej", "CIS", "N", "hlhodnota * 2");
  EXPECT_EQ(e.name(), "Stavby ze dřeva");  // CIS 20
  EXPECT_TRUE(e.qb().hledani_nasel);
  // hlhodnota exists as a variable only while the expression is evaluated, so it must not be left
  // among the program's variables.
  EXPECT_FALSE(e.qb().vars().exists("hlhodnota"));
}

TEST(Hledej, PlainVariantIgnoresTheFlags) {
  SearchEnv e;
  e.qb().hledani_bez_diakritiky = true;
  e.qb().Messagebox_Hledani = true;
  // The search below fails, so this value staying true shows that the plain variant does not write
  // the outcome.
  e.qb().hledani_nasel = true;
  e.ui.on_form("Hledání podle podmínky", [](ui::FormDriver& d) {
    d.set("hodnota", "cermak");
    d.click("od začátku");
  });
  // cermak would match Čermák if the diacritics flag were obeyed, and the failure would come as a
  // box if the other flag were.
  hledej_puvodni(e.qb(), {"C", "JMENO", "", "", "", "", ""});
  EXPECT_EQ(e.area().recno(), 1u);
  EXPECT_TRUE(e.qb().hledani_nasel);
  EXPECT_EQ(e.ui.wait_text(), "Nenašel jsem");
  EXPECT_TRUE(e.ui.messages().empty());
}

TEST(Hledej, RightClickOnAFieldBox) {
  SearchEnv e;
  qb_form f("Seznam", 300, 100);
  qb_gtbox box(f, "jmeno", 10, 10, 100, 22);
  // The box has no field of its own; the right click takes the table and the field to search from
  // this binding.
  box.props().control_source = "LIDE.JMENO";
  e.ui.on_form("Hledání podle podmínky", [](ui::FormDriver& d) {
    d.set("hodnota", "dvoř");
    d.click("od začátku");
  });
  f.right_click(box.control());
  EXPECT_EQ(e.name(), "Dvořák");
}

}  // namespace
