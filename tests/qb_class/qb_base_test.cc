// The behaviours the base controls add: the field boxes' search, Enter of
// the check box and of the selection box, the page frame's resizing, the
// link label and the release-notes viewer.
#include <gtest/gtest.h>

#include "engine/dbf.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_grid.h"
#include "qb_class/qb_proc.h"
#include "qb_env_util.h"

using namespace qb_class;
using qbtest::QbEnv;

namespace {

// Records each search as one line: the tag of the QbProc it came through, then the seven arguments
// separated by bars. The hook holds a pointer to this object, so it must live as long as searches
// can come in.
struct Search {
  std::vector<std::string> calls;
  void hook(QbProc& q, const std::string& tag) {
    q.hledej = [this, tag](const std::string& typ, const std::string& pole, const std::string& popis,
                           const std::string& pict, const std::string& form, const std::string& seek,
                           const std::string& alias) {
      calls.push_back(tag + ":" + typ + "|" + pole + "|" + popis + "|" + pict + "|" + form + "|" + seek + "|" + alias);
    };
  }
};

TEST(QbBase, RightClickSearchOfFieldBoxes) {
  QbEnv env("gtbox");
  Search s;
  s.hook(env.qb(), "qb");
  qb_form f("F", 300, 200);
  // Opens the form without showing it modally, so the test can add controls and drive them step by
  // step until end().
  f.begin(nullptr);
  ui::FormDriver d(f);

  qb_gtbox none(f, "none", 0, 0, 50, 20);
  d.right_click("none");  // no field binding, directly on the form
  EXPECT_TRUE(s.calls.empty());

  qb_gtbox bound(f, "bound", 0, 0, 50, 20);
  bound.props().control_source = "FAKTURY.CISLO";
  bound.props().fieldalias = "FAKTURY";
  d.right_click("bound");
  ASSERT_EQ(s.calls.size(), 1u);
  // Split at the bars: type C, the field, no description, a blank for the mask and a blank for the
  // format, nothing to seek, and the alias from fieldalias.
  EXPECT_EQ(s.calls[0], "qb:C|FAKTURY.CISLO|| | ||FAKTURY");

  // A box whose fieldtype is not text takes no part.
  bound.props().fieldtype = xb::Value::Number(1);
  d.right_click("bound");
  EXPECT_EQ(s.calls.size(), 1u);

  // In a grid column without a binding of its own: the column's field and mask.
  GridColumn col;
  col.binding = "FAKTURY.CASTKA";
  col.input_mask = "999.99";
  col.format = "N";
  qb_gtbox in_col(f, "in_col", 0, 0, 50, 20);
  in_col.props().column = &col;
  d.right_click("in_col");
  ASSERT_EQ(s.calls.size(), 2u);
  // The mask and format now come from the column. The alias stays empty because this box has no
  // fieldalias; it is not cut out of the field name.
  EXPECT_EQ(s.calls[1], "qb:C|FAKTURY.CASTKA||999.99|N||");

  // A form with its own application object searches through it.
  ui::ScriptedUi other_ui;
  QbProc own(other_ui, env.dir);
  s.hook(own, "own");
  // The form's own object takes precedence over the shared one used so far. It is a plain pointer,
  // cleared again below.
  f.qb = &own;
  d.right_click("in_col");
  ASSERT_EQ(s.calls.size(), 3u);
  EXPECT_EQ(s.calls[2].substr(0, 4), "own:");
  f.end();

  // No search service: nothing happens.
  env.qb().hledej = nullptr;
  f.qb = nullptr;
  // Called directly because the form has ended. With f.qb null the shared object is asked, and its
  // empty hook must not be called.
  qb_gtbox::search(f, in_col.control(), in_col.props());
  EXPECT_EQ(s.calls.size(), 3u);
}

TEST(QbBase, EnterOnCheckBoxAndSelectionBox) {
  qb_form f("F", 300, 200);
  int picked = 0;
  // The selection box has no action of its own; it calls this hook of the form, counted here.
  f.vyber = [&] { ++picked; };
  ui::Control& cbx = qb_cbx(f, "cbx", "Volba", 0, 0, 50, 20);
  qb_gtboxv v(f, "v", 0, 30, 50, 20);
  f.begin(nullptr);
  ui::FormDriver d(f);
  // The result tells whether the control used up the key. Enter is used up without ticking the
  // box, while a space is passed on.
  EXPECT_TRUE(d.key("cbx", ui::kKeyEnter));  // swallowed
  EXPECT_FALSE(cbx.checked());
  EXPECT_FALSE(d.key("cbx", ' '));
  EXPECT_FALSE(d.key("v", ui::kKeyEnter));  // keeps its effect, and picks
  EXPECT_EQ(picked, 1);
  // Other keys neither pick nor get swallowed; a double click picks just as Enter does.
  EXPECT_FALSE(d.key("v", 'a'));
  d.dbl_click("v");
  EXPECT_EQ(picked, 2);
  f.end();
}

TEST(QbBase, PageFrameResizesWithinItsMinimums) {
  qb_form f("F", 400, 300);
  qb_pageframe pf(f, "pf", 10, 20, 100, 100);
  EXPECT_EQ(pf.control().items.size(), 2u);
  struct Case {
    int form_w, form_h, width, height;
  };
  // The width is the form's less 16: 400 gives 384 and 51 gives 35. The height is the form's less
  // 26, so 300 gives 274 and 121 gives 95; at 120 the minimum applies and gives 80 instead of 94.
  for (Case c : {Case{400, 300, 384, 274}, Case{50, 120, 34, 80}, Case{51, 121, 35, 95}}) {
    f.width = c.form_w;
    f.height = c.form_h;
    pf.frm_resize();
    EXPECT_EQ(pf.control().width, c.width) << c.form_w;
    EXPECT_EQ(pf.control().height, c.height) << c.form_h;
  }
}

TEST(QbBase, LinkLabelOpensWebOrMailAddress) {
  QbEnv env("link");
  struct Case {
    const char* caption;
    const char* opened;
  };
  const Case cases[] = {
      {kMakerAddress, "http://www.fidar.cz"},
      {" https://example.org/x ", "https://example.org/x"},
      {"http://info@example.org", "mailto:http://info@example.org"},
      {"jan@example.cz", "mailto:jan@example.cz"},
  };
  qb_form f("F", 300, 200);
  ui::Control& link = qb_hyperlink1(f, env.qb(), "link", 0, 0, 100, 20);
  EXPECT_EQ(link.caption, kMakerAddress);
  f.begin(nullptr);
  ui::FormDriver d(f);
  for (const Case& c : cases) {
    // Without this, a click that opened nothing would pass on the event left by the previous case.
    env.ui.clear_events();
    link.caption = c.caption;
    d.click("link");
    ASSERT_TRUE(env.ui.last(ui::EventKind::kOpen));
    EXPECT_EQ(env.ui.last(ui::EventKind::kOpen)->text, c.opened);
  }
  f.end();
}

TEST(QbBase, ReleaseNotesNewestFirstWithTheirDetail) {
  QbEnv env("zmeny");
  std::string p = env.path("novinky.dbf");
  xb::create_table(p, {{"DATUM", 'D', 8, 0}, {"POPIS", 'C', 40, 0}, {"DETAIL", 'M', 4, 0}});
  {
    // The session ends with this block, before the viewer opens the same table.
    xb::Session s(97);
    xb::WorkArea& w = s.use(p, "N");
    int day = 1;
    for (const char* t : {"první", "třetí", "druhá"}) {
      w.append_blank();
      // The three rows get the 1st, 3rd and 2nd of January, so their order in the file differs
      // from the order by date, and the viewer has to sort them.
      w.replace("DATUM", xb::Value::DateYmd(2015, 1, day == 1 ? 1 : day == 2 ? 3 : 2));
      w.replace("POPIS", xb::Value::Char(t));
      w.replace("DETAIL", xb::Value::Char(std::string("Podrobně: ") + t));
      ++day;
    }
  }
  std::vector<std::string> shown;
  env.ui.on_form("Novinky a změny v programu", [&](ui::FormDriver& d) {
    // The control holds the grid through a base pointer. The static cast checks nothing and relies
    // on the viewer using a qb_grid here.
    auto g = std::static_pointer_cast<qb_grid>(d.control("seznam").grid);
    for (int64_t r = 0; r < g->rows(); ++r) shown.push_back(g->text(r, 1));
    EXPECT_EQ(d.text("detail"), "Podrobně: třetí");
    // Rows count from 0, so 2 is the oldest note. Moving to it must refresh the detail text.
    d.form().activate_cell(d.control("seznam"), 2, 0);
    EXPECT_EQ(d.text("detail"), "Podrobně: první");
    EXPECT_TRUE(d.control("detail").read_only);
    // The splitter shows while it is held and divides where it is let go.
    ui::Control& line = d.control("cara");
    EXPECT_EQ(line.fore_color, -1);
    d.form().mouse(line, ui::Form::Mouse::kDown, line.left, 10);
    EXPECT_EQ(line.fore_color, ui::rgb(128, 128, 128));
    d.form().mouse(line, ui::Form::Mouse::kMove, 300, 10);
    EXPECT_EQ(line.left, 300);
    // Released at 310 after a last move to 300: the division follows the point of release, not the
    // last move.
    d.form().mouse(line, ui::Form::Mouse::kUp, 310, 10);
    EXPECT_EQ(line.fore_color, -1);
    EXPECT_EQ(d.control("seznam").width, 310);
    EXPECT_EQ(d.control("detail").left, 310);
    // The detail takes what is left of the 800 passed to fmzmeny: 800 - 10 - 310 = 480.
    EXPECT_EQ(d.control("detail").width, 800 - 10 - 310);
    d.close_box();
  });
  // The script above runs inside this call, so shown is filled only once it returns.
  EXPECT_TRUE(fmzmeny(env.qb(), 800, 600));
  EXPECT_EQ(shown, (std::vector<std::string>{"třetí", "druhá", "první"}));
  // The viewer must leave neither its table nor its helper table open in the caller's session.
  EXPECT_FALSE(current_session().find("NOVINKY"));
  EXPECT_FALSE(current_session().find("POM_ZMENY"));
}

}  // namespace
