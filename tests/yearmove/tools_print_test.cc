// The toolbox's print button: the grid's visible columns through tiskw.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "demo/demo.h"
#include "engine/memvars.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "qb_class/qb_grid.h"
#include "qb_class/qb_proc.h"
#include "yearmove/tools.h"

namespace fs = std::filesystem;

namespace {

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a missing
// export shows up as a failed search for its text.
std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(ToolsPrint, GridColumnsPrintAsAListThroughTheDialog) {
  std::string dir = (fs::temp_directory_path() / "ym_tools_print_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string root = ym::write_demo(dir).old_root;
  xb::app_vars().clear();
  ui::ScriptedUi sui;
  qb_class::App app(sui, root);
  ym::Toolbox box(app.qb());
  ym::ToolsTable t;
  // Takes FIRMY wherever it stands in the list. Until it turns up, the first table with records is
  // kept as a substitute.
  for (const auto& x : box.tables())
    if (x.name == "FIRMY" || (t.name.empty() && x.records > 0)) t = x;
  ASSERT_FALSE(t.name.empty());
  std::string out = dir + "/seznam.htm";
  std::string first_caption, hidden_caption;
  int visible = 0;
  sui.answer_file("Vyberte soubor", out);
  sui.on_form("Tabulka " + t.name, [&](ui::FormDriver& d) {
    auto g = box.grid;
    ASSERT_TRUE(g);
    std::vector<int> shown = g->shown_columns();
    ASSERT_GE(shown.size(), 2u);
    first_caption = g->column(shown[0])->caption;
    hidden_caption = g->column(shown[1])->caption;
    // The second shown column is hidden and the first left alone, so the printout can be checked
    // for one caption present and the other absent.
    g->column(shown[1])->visible = false;
    xb::WorkArea& w = *g->area();
    // Counts through the grid's own work area, so the expected total follows the same record
    // visibility as the grid. The walk ends past the last record, hence the return to the top
    // before printing.
    for (w.go_top(); !w.eof(); w.skip(1)) ++visible;
    w.go_top();
    d.click("tisk");
  });
  bool dialog = false;
  sui.on_form("Tisk sestavy", [&](ui::FormDriver& d) {
    dialog = true;
    d.choose("tiskarna", " Export do souboru");
    d.click("tisk");
    d.click("Konec");
  });
  ASSERT_TRUE(box.open_table(t));
  EXPECT_TRUE(dialog);
  std::string h = slurp(out);
  // The caption must fill a whole div. The same words inside a longer text do not count as a
  // column heading.
  EXPECT_NE(h.find(">" + first_caption + "</div>"), std::string::npos) << first_caption;
  EXPECT_EQ(h.find(">" + hidden_caption + "</div>"), std::string::npos) << hidden_caption;
  size_t at = h.find("Počet řádků:");
  ASSERT_NE(at, std::string::npos);
  // From the label it goes to the next div, past its closing bracket, and compares as many
  // characters as the expected count has digits: for 25 rows, the two characters "25".
  EXPECT_EQ(h.substr(h.find(">", h.find("<div", at)) + 1, std::to_string(visible).size()), std::to_string(visible)) << t.name;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
