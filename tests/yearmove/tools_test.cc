// The toolbox over the demo installation through the scripted UI, and the
// export command.
#include "yearmove/tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/memvars.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "qb_class/qb_grid.h"
#include "qb_class/qb_proc.h"
#include "demo/demo.h"
#include "yearmove/export_cmd.h"

namespace fs = std::filesystem;

namespace {

// The demo is written once for the suite and shared, so what one test changes stays there for the
// next. The set-up of a test closes the sessions, clears the variables and enters the
// installation's folder.
class ToolsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string((fs::temp_directory_path() / "ym_tools_XXXXXX").string());
    ASSERT_NE(mkdtemp(dir_->data()), nullptr);
    root_ = new std::string(ym::write_demo(*dir_).old_root);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
    delete root_;
  }
  void SetUp() override {
    for (int i = 1; i <= 8; ++i) xb::session(i).close_all();
    xb::app_vars().clear();
    cwd_ = fs::current_path();
    // run_export is given no root, so a bare table name such as FAKTURY has to be found from the
    // current folder.
    fs::current_path(*root_);
  }
  // Leaves the installation before the suite's teardown deletes it.
  void TearDown() override { fs::current_path(cwd_); }
  static std::string* dir_;
  static std::string* root_;
  fs::path cwd_;
};
std::string* ToolsTest::dir_ = nullptr;
std::string* ToolsTest::root_ = nullptr;

// Returns the exit code and drops the normal output. *err is overwritten by each call, so it holds
// the messages of the latest one.
int export_cmd(const std::vector<std::string>& args, std::string* err = nullptr) {
  std::ostringstream out, e;
  int rc = ym::run_export(args, out, e);
  if (err) *err = e.str();
  return rc;
}

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST_F(ToolsTest, ListsTheDictionarysTablesWithTheirRecords) {
  std::vector<ym::ToolsTable> t = ym::tools_tables(*root_);
  auto find = [&](const std::string& n) {
    for (const auto& x : t)
      if (x.name == n) return x;
    // An unknown name gives an empty entry, so a missing table fails the comparisons below rather
    // than stopping the test.
    return ym::ToolsTable{};
  };
  EXPECT_EQ(find("FAKTURY").file, "DATA\\FAKTURY");
  // Deleted records are included in this 360. The grid in the next test must show fewer.
  EXPECT_EQ(find("FAKTURY").records, 360);
  EXPECT_EQ(find("UZIVATEL").file, "DATA_NAST\\UZIVATEL");
  EXPECT_EQ(find("PRG_NAST").file, "DATA_NAST\\PRG_NAST");
  EXPECT_GT(t.size(), 30u);
}

TEST_F(ToolsTest, OpensInvoicesSortsHidesExportsAndEditsBehindTheSwitch) {
  ui::ScriptedUi sui;
  qb_class::App app(sui, *root_);
  ym::Toolbox box(app.qb());
  ym::ToolsTable fa;
  for (const auto& t : box.tables())
    if (t.name == "FAKTURY") fa = t;
  std::string csv = *dir_ + "/fa.csv";
  std::string hidden, hidden_second;
  int64_t rows = 0;
  sui.on_form("Tabulka FAKTURY", [&](ui::FormDriver& d) {
    auto g = box.grid;
    ASSERT_TRUE(g);
    xb::WorkArea& all = *g->area();
    int64_t shown = 0;
    // Going by record number reaches the deleted records too, so the count of the others does not
    // depend on what the grid hides.
    for (uint32_t r = 1; r <= all.reccount(); ++r) {
      all.go(r);
      shown += !all.deleted();
    }
    all.go_top();
    // The demo must hold at least one deleted record, or the next check would prove nothing about
    // hiding.
    EXPECT_LT(shown, 360);
    EXPECT_EQ(g->rows(), shown);  // records marked deleted are hidden
    rows = shown;
    // CISFA has a tag of its name: blue, sortable.
    int cisfa = 0;
    for (auto& c : g->column_list())
      if (c.binding == "FAKTURY.CISFA") cisfa = c.number;
    ASSERT_GT(cisfa, 0);
    // The menu is answered from the queue during prave_tl_header, so the answer has to be there
    // before the call.
    sui.answer_menu("Setřídit sestupně");
    g->prave_tl_header(cisfa);
    int col = -1;
    for (int i = 0; i < g->columns(); ++i)
      if (g->header(i) == g->column(cisfa)->caption) col = i;
    EXPECT_GE(std::stod(g->text(0, col)), std::stod(g->text(1, col)));
    // Both captions are taken in the shortened form that the export writes, and before column 1 is
    // hidden.
    hidden = qb_class::qb_grid::menu_head(g->column(1)->caption);
    hidden_second = qb_class::qb_grid::menu_head(g->column(2)->caption);
    sui.answer_menu("Skrýt sloupec");
    g->prave_tl_header(1);
    EXPECT_FALSE(g->column(1)->visible);
    sui.answer_file("Zadejte soubor pro export", csv);
    sui.answer_menu("Exportovat");
    g->prave_tl_header(cisfa);

    // Editing is off until switched on, after the warning.
    EXPECT_FALSE(d.control("Oprav").enabled);
    // Refusing the warning must leave editing off. The same switch is then tried again with a yes.
    sui.answer(ym::Toolbox::kEditWarning, ui::kNo);
    d.check("upravy", true);
    EXPECT_FALSE(d.control("Oprav").enabled);
    sui.answer(ym::Toolbox::kEditWarning, ui::kYes);
    d.check("upravy", true);
    EXPECT_TRUE(d.control("Oprav").enabled);
    EXPECT_TRUE(g->allow_edit);
    xb::WorkArea& w = *g->area();
    w.go_top();
    uint32_t r = w.recno();
    sui.on_form("Oprava záznamu – FAKTURY", [&](ui::FormDriver& e) {
      EXPECT_TRUE(e.set("POZN", "Opraveno v nástrojích"));
      e.click("Uložit");
    });
    d.click("Oprav");
    // Returns to the edited record by its number, as the form may have moved the pointer. The lock
    // check that follows shows that saving let the record go.
    w.go(r);
    EXPECT_EQ(qb_class::trim_text(w.get("POZN").str), "Opraveno v nástrojích");
    EXPECT_FALSE(w.table().record_locked(r));
    d.close_box();
  });
  EXPECT_TRUE(box.open_table(fa));
  std::string got = slurp(csv);
  // The extra line is the header: 350 rows would give 351 line ends.
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), rows + 1);
  // The hidden first column is not exported.
  EXPECT_EQ(got.substr(0, got.find('\n')).find(hidden_second), 0u);
  EXPECT_NE(got.substr(0, got.find(',')), hidden);
  // Closing the form must also close the table it had opened in session 1.
  EXPECT_FALSE(xb::session(1).find("FAKTURY"));
}

TEST_F(ToolsTest, ExportCommandExitsByOutcome) {
  std::string err;
  std::string out = *dir_ + "/cmd.csv";
  EXPECT_EQ(export_cmd({"FAKTURY", out, "--order", "CISFA", "--fields", "DRUFA,CISFA,CASFA", "--for", "CASFA > 100000"}), 0);
  std::string csv = slurp(out);
  // Lines end in CR LF and the cut is made at the LF, so the CR stays in the compared text.
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "DRUFA,CISFA,CASFA\r");
  // In the tag's order.
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);
  double last = -1;
  int n = 0;
  while (std::getline(lines, line)) {
    // CISFA is the second field. In "F,120,150000" the text after the first comma is "120,150000",
    // which stod reads as 120, and the text after the last comma gives the amount 150000.
    double cis = std::stod(line.substr(line.find(',') + 1));
    EXPECT_GE(cis, last);
    last = cis;
    ++n;
    EXPECT_GT(std::stod(line.substr(line.rfind(',') + 1)), 100000);
  }
  // An export without rows would pass the loop unchecked.
  EXPECT_GT(n, 0);
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* says;
  };
  // Refused requests: an unsupported file type, an unknown table, an expression in place of a
  // field, an unknown tag and a missing target. They share exit code 2 and differ in the message.
  const Case cases[] = {
      {{"FAKTURY", *dir_ + "/x.dbf"}, 2, "Neznámý typ souboru."},
      {{"NENI", *dir_ + "/x.csv"}, 2, "neexistuje"},
      {{"FAKTURY", *dir_ + "/x.csv", "--fields", "CISFA,CASFA*2"}, 2, "pole CASFA*2"},
      {{"FAKTURY", *dir_ + "/x.csv", "--order", "NENI"}, 2, "tag"},
      {{"FAKTURY"}, 2, "usage"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(export_cmd(c.args, &err), c.rc) << c.says;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

TEST_F(ToolsTest, ExportCommandTellsWhatAWorksheetLeftOut) {
  std::string p = *dir_ + "/velka.dbf";
  xb::create_table(p, {{"N", 'N', 8, 0}});
  {
    // The table is held exclusively here, and the block ends this session before the export opens
    // the same file.
    xb::Session s(94);
    xb::UseOptions o;
    o.exclusive = true;
    xb::WorkArea& w = s.use(p, "V", o);
    xb::Table& t = w.table();
    std::string rec = t.blank_record();
    // A worksheet of this format has 16384 rows and the header takes one, leaving 16383. Of 17000
    // records 617 are left out, which the command reports with exit code 1. CSV has no such limit
    // and ends with 0.
    for (int i = 1; i <= 17000; ++i) {
      t.set(rec.data(), 0, xb::Value::Number(i, 0));
      t.append_record(rec.data());
    }
  }
  std::string err;
  EXPECT_EQ(export_cmd({p, *dir_ + "/velka.xls"}, &err), 1);
  EXPECT_NE(err.find("16383 řádků, 617 řádků nebylo exportováno"), std::string::npos) << err;
  EXPECT_EQ(export_cmd({p, *dir_ + "/velka.csv"}, &err), 0);
}

}  // namespace
