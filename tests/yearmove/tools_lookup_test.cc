// The toolbox's lookups over the demo through the scripted UI: a search
// from the table form, a filter run on the grid's table, the table opened
// as a code list, a record cut and pasted, and the environment dialog.
#include "yearmove/tools_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "demo/demo.h"
#include "engine/index.h"
#include "engine/memvars.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "qb_class/qb_filtr.h"
#include "qb_class/qb_grid.h"
#include "qb_class/qb_proc.h"
#include "yearmove/tools.h"

namespace fs = std::filesystem;
using qb_class::trim_text;

namespace {

// A fixture in which a test gets a demo installation of its own in a fresh temporary folder, with
// an App and a Toolbox over it. Tests here paste into records and create filtr.dbf, so sharing the
// folder would let one test change what another reads.
class ToolsLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The numbered sessions belong to the process, not to the test. Closing them first keeps a
    // table left open earlier from being found by its alias.
    for (int i = 1; i <= 8; ++i) xb::session(i).close_all();
    xb::app_vars().clear();
    dir_ = (fs::temp_directory_path() / "ym_tlook_XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer, so dir_ holds the real folder name only
    // after this call.
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    root_ = ym::write_demo(dir_).old_root;
    app_ = std::make_unique<qb_class::App>(ui_, root_);
    box_ = std::make_unique<ym::Toolbox>(app_->qb());
    // fa_ keeps its default, empty value when the list has no FAKTURY, and open_table would then
    // be given an empty entry.
    for (const auto& t : box_->tables())
      if (t.name == "FAKTURY") fa_ = t;
  }
  void TearDown() override {
    // The order matters: the toolbox was built from app_->qb(), so it goes before the app, and the
    // sessions let go of their tables before the folder is deleted.
    box_.reset();
    app_.reset();
    for (int i = 1; i <= 8; ++i) xb::session(i).close_all();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Finds the grid's number for a field by its binding, such as "FAKTURY.CISFA", and gives 0 when
  // no column is bound to it. This number stays with the column and is not its position on the
  // screen.
  int column(const std::string& field) {
    for (auto& c : box_->grid->column_list())
      if (c.binding == "FAKTURY." + field) return c.number;
    return 0;
  }

  std::string dir_, root_;
  ui::ScriptedUi ui_;
  std::unique_ptr<qb_class::App> app_;
  std::unique_ptr<ym::Toolbox> box_;
  ym::ToolsTable fa_;
};

TEST_F(ToolsLookupTest, SearchFilterAndCodeListFromTheTableForm) {
  // The handler is only stored here. It runs while open_table, at the end of the test, has the
  // form up, and the handlers nested in it must likewise be registered before the click that opens
  // their form.
  ui_.on_form("Tabulka FAKTURY", [&](ui::FormDriver& d) {
    auto g = box_->grid;
    xb::WorkArea& w = *g->area();
    // Record 7 supplies both search values. The pointer then goes back to the top, so a hit has to
    // come from the search moving it.
    w.go(7);
    const std::string full = trim_text(w.get("AD1FA").str);
    // Drops the last word, so "Alfa Beta 12" would be searched as "Alfa Beta". Without a space
    // rfind gives npos and the whole text is kept.
    const std::string name = full.substr(0, full.rfind(' '));
    const double cis = w.get("CISFA").as_double();
    w.go_top();
    // Search the customer's name in its column.
    g->set_active_column(column("AD1FA"));
    ui_.on_form("Hledání podle podmínky", [&](ui::FormDriver& h) {
      h.set("hodnota", name);
      h.click("od začátku");
    });
    d.click("Hledat");
    // Another record may carry the same name, so this asks just for a row containing the text,
    // whatever its letter case. The number search below must land on record 7 itself.
    EXPECT_NE(qb_class::upper_text(trim_text(w.get("AD1FA").str)).find(qb_class::upper_text(name)), std::string::npos);
    EXPECT_TRUE(app_->qb().hledani_nasel);
    // The same by a right-click in a cell of the number column.
    g->set_active_column(column("CISFA"));
    ui_.on_form("Hledání podle podmínky", [&](ui::FormDriver& h) {
      h.set("hodnota", qb_class::filtr_number_text(cis));
      h.click("od začátku");
    });
    int col = -1;
    // A cell click takes a position among the grid's shown columns, while column() takes the
    // column's number. The caption links the two.
    for (int i = 0; i < g->columns(); ++i)
      if (g->header(i) == g->column(column("CISFA"))->caption) col = i;
    d.form().cell_right_click(*d.form().find("grid"), 0, col);
    EXPECT_EQ(w.recno(), 7u);

    // A filter on the number: one row left in the grid.
    const std::string caption = g->column(column("CISFA"))->caption;
    // Answered once: this run creates filtr.dbf, as checked below, so the second click on the
    // filter button has no such question to script.
    ui_.answer("Databáze filtr neexistuje", ui::kYes);
    ui_.on_form("Filtr FAKTURY", [&](ui::FormDriver& f) {
      f.choose("sloupec", caption);
      f.set("hodnota1", qb_class::filtr_number_text(cis));
      ui_.answer("filtr byl upraven", ui::kNo);
      f.click("spustit");
    });
    d.click("Filtr");
    EXPECT_EQ(g->rows(), 1);
    EXPECT_EQ(w.recno(), 7u);
    EXPECT_TRUE(fs::exists(root_ + "/filtr.dbf"));
    // Run without a filter again: every row.
    ui_.on_form("Filtr FAKTURY", [&](ui::FormDriver& f) {
      // Puts the filter table on a record before the button is pressed. The yes to running without
      // a filter must then bring the row count from 1 back above 100.
      xb::session(1).find("filtr")->go(1);
      ui_.answer("Spustit bez filtru", ui::kYes);
      f.click("spustit_filtr");
    });
    d.click("Filtr");
    EXPECT_GT(g->rows(), 100);

    // The table as a code list: the editor over the grid's table.
    bool editor = false;
    ui_.on_form("Oprava číselníku", [&](ui::FormDriver& c) {
      editor = c.form().find("grid")->grid->columns() >= 1;
      c.click("konec");
    });
    d.click("Číselník");
    EXPECT_TRUE(editor);
    d.close_box();
  });
  EXPECT_TRUE(box_->open_table(fa_));
  // An answer still queued here means that a question the test expected was not asked. gtest
  // evaluates the streamed text just on failure, so [0] is not read from an empty list.
  EXPECT_TRUE(ui_.unused().empty()) << ui_.unused()[0];
}

TEST_F(ToolsLookupTest, CutAndPasteThroughTheClipboardKeepTheKeys) {
  ui_.on_form("Tabulka FAKTURY", [&](ui::FormDriver& d) {
    auto g = box_->grid;
    xb::WorkArea& w = *g->area();
    ui_.answer(ym::Toolbox::kEditWarning, ui::kYes);
    d.check("upravy", true);
    w.go(2);
    const std::string id2 = w.get("ID").str, ad2 = w.get("AD1FA").str;
    // The menu opens inside the click, so its answer is queued beforehand. Record 2 is copied here
    // and pasted over record 5.
    ui_.answer_menu("Kopírovat");
    d.click("Schránka");
    w.go(5);
    const std::string id5 = w.get("ID").str;
    ui_.answer_menu("Vložit");
    d.click("Schránka");
    // Goes to record 5 again, so that the checks read that row wherever the paste left the
    // pointer.
    w.go(5);
    EXPECT_EQ(w.get("ID").str, id5);  // the key is kept
    EXPECT_EQ(w.get("AD1FA").str, ad2);
    // The edit form takes the clipboard into its buffer.
    w.go(9);
    // The clipboard still holds record 2. Pasting it into the form of record 9 must bring the name
    // but not the ID, and the cancel then drops the buffer.
    ui_.on_form("Oprava záznamu – FAKTURY", [&](ui::FormDriver& e) {
      e.click("Vložit ze schránky");
      EXPECT_EQ(e.value("AD1FA").str, ad2);
      EXPECT_NE(e.value("ID").str, id2);
      e.click("Zrušit");
    });
    d.click("Oprav");
    d.close_box();
  });
  EXPECT_TRUE(box_->open_table(fa_));
}

TEST_F(ToolsLookupTest, CodeFieldsOfTheEditFormPickFromTheirCodeList) {
  std::string picked, listed;
  ui_.on_form("Tabulka FAKTURY", [&](ui::FormDriver& d) {
    ui_.answer(ym::Toolbox::kEditWarning, ui::kYes);
    d.check("upravy", true);
    box_->grid->area()->go(4);
    ui_.on_form("Oprava záznamu – FAKTURY", [&](ui::FormDriver& e) {
      // A fatal assertion inside a handler leaves just that handler, not the whole test.
      ASSERT_NO_THROW(e.control("vyber_DRUFA"));
      ui_.on_form("Výběr ze seznamu", [&](ui::FormDriver& v) {
        xb::WorkArea& cw = *xb::session(1).find("V_DRUFAKT");
        // Picks the second entry of the code list. Its value is read while the list is open, since
        // the work area is gone once the forms close, as the last check confirms.
        cw.go_top();
        cw.skip(1);
        listed = trim_text(cw.get("DRUFA").str);
        v.click("VYBER");
      });
      e.click("vyber_DRUFA");
      picked = trim_text(e.value("DRUFA").str);
      e.click("Zrušit");
    });
    d.click("Oprav");
    d.close_box();
  });
  EXPECT_TRUE(box_->open_table(fa_));
  // Both strings start empty and would compare equal if the handlers had not run.
  EXPECT_FALSE(listed.empty());
  EXPECT_EQ(picked, listed);
  EXPECT_FALSE(xb::session(1).find("V_DRUFAKT"));
}

TEST_F(ToolsLookupTest, EnvironmentFromTheMainForm) {
  bool shown = false;
  ui_.on_form("Nástroje", [&](ui::FormDriver& d) {
    ui_.on_form("Informace o prostředí", [&](ui::FormDriver& p) {
      shown = !p.text("adresar").empty();
      p.click("qb_konec");
    });
    d.click("Prostředí");
    d.click("konec");
  });
  box_->run();
  EXPECT_TRUE(shown);
}

TEST(ToolsKeys, UniqueTagsOrId) {
  std::string dir = (fs::temp_directory_path() / "ym_tkeys_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  xb::create_table(dir + "/k.dbf", {{"ID", 'C', 4}, {"KOD", 'C', 4}, {"X", 'N', 2}});
  xb::Session& s = xb::session(1);
  xb::UseOptions ex;
  ex.exclusive = true;
  xb::WorkArea& w = s.use(dir + "/k.dbf", "K", ex);
  // Without tags the key falls back to the ID field.
  EXPECT_EQ(ym::key_fields("K"), (std::pair<std::string, std::string>{"ID", ""}));
  xb::TagDef kod{"KOD", "KOD", ""};
  kod.candidate = true;
  // KOD is a candidate tag and X an ordinary one. The key moves from ID to KOD, so a unique tag
  // comes before the ID field and a plain tag does not count.
  xb::build_tags(w, {kod, {"X", "X", ""}});
  EXPECT_EQ(ym::key_fields("K"), (std::pair<std::string, std::string>{"KOD", ""}));
  s.close("K");
  fs::remove_all(dir);
}

}  // namespace
