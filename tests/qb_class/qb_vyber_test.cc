// Code-list selection: vyber and fm_vyber picking a code, the code box
// finding, recalling and inserting codes, and the editor qb_cis deleting
// and editing under the record lock, also while another process holds it.
#include "qb_class/qb_vyber.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/index.h"
#include "qb_class/qb_but.h"
#include "qb_class/qb_grid.h"
#include "qb_env_util.h"

using namespace qb_class;
using qbtest::QbEnv;

namespace {

// Builds the code list the tests share: four rows in entry order with the third deleted, reopened
// on the code tag with deleted rows hidden. A1, B2 and D4 are therefore visible and the pointer
// starts on A1. The rows are written through an exclusive work area, which is closed before qb()
// opens the table again. With ean set, the code field is called EAN and is 13 wide instead of 5.
struct CodesEnv : QbEnv {
  explicit CodesEnv(bool ean = false) : QbEnv("vyber") {
    std::string p = path("kody.dbf");
    const char* code = ean ? "EAN" : "KOD";
    xb::create_table(p, {{code, 'C', ean ? 13 : 5}, {"CENA", 'N', 8, 2}, {"NAZEV", 'C', 20}});
    xb::Session& s = current_session();
    xb::UseOptions ex;
    ex.exclusive = true;
    xb::WorkArea& w = s.use(p, "KODY", ex);
    for (const char* c : {"A1", "B2", "C3", "D4"}) {
      w.append_blank();
      w.replace(0, xb::Value::Char(c));
      w.replace("NAZEV", xb::Value::Char(std::string("Položka ") + c));
    }
    w.go(3);
    w.delete_record();  // C3 is deleted
    xb::build_tags(w, {{code, code, ""}});
    s.close("KODY");
    s.set_deleted(true);
    EXPECT_TRUE(qb().use("KODY", p));
    xb::set_order(area(), code);
    area().go_top();
  }
  xb::WorkArea& area() { return *current_session().find("KODY"); }
  std::string code() { return area().eof() ? "<eof>" : trim_text(area().get(0).str); }
  // Walks in the current order, so rows hidden by the deleted setting are not counted. The pointer
  // is put back only if it stood on a real record; a position past the last one is no target for
  // go.
  size_t visible_rows() {
    size_t n = 0;
    uint32_t here = area().recno();
    for (area().go_top(); !area().eof(); area().skip(1)) ++n;
    if (here >= 1 && here <= area().reccount()) area().go(here);
    return n;
  }
};

// Another process holds the record until the returned function is called.
std::function<void()> hold_record(const std::string& table, uint32_t recno, const std::string& dir) {
  // Two marker files carry the handshake: the child writes the first after its lock attempt, and
  // the parent waits for it before going on. Neither is removed here, so one directory serves one
  // hold.
  std::string ready = dir + "/held", go = dir + "/release";
  pid_t pid = fork();
  if (pid == 0) {
    auto t = xb::Table::open(table);
    bool ok = t->lock_record(recno);
    std::ofstream(ready) << (ok ? "1" : "0");
    while (!std::filesystem::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // _exit skips the exit handlers and destructors copied from the test process, which belong to
    // the parent. Ending the process also closes the table's file, and the lock goes with it.
    _exit(0);
  }
  while (!std::filesystem::exists(ready)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The caller has to call this, or the child goes on polling. Waiting for the child's end means
  // that the lock is gone when the call returns.
  return [pid, go] {
    std::ofstream(go) << "1";
    int status = 0;
    waitpid(pid, &status, 0);
  };
}

TEST(Vyber, PicksTheCodeOrNothing) {
  struct Case {
    const char* what;
    std::function<void(ui::FormDriver&)> act;
    xb::Value result;
  };
  const Case cases[] = {
      {"VYBER on the current row",
       [](ui::FormDriver& d) {
         // Moves from A1 to B2, so the result shows that the button takes the row current at the
         // click, not the one at opening.
         current_session().find("KODY")->skip(1);
         d.click("VYBER");
       },
       xb::Value::Char("B2")},
      {"Enter in the grid", [](ui::FormDriver& d) { d.key("grid", ui::kKeyEnter); }, xb::Value::Char("A1")},
      {"double-click in the grid", [](ui::FormDriver& d) { d.dbl_click("grid"); }, xb::Value::Char("A1")},
      {"konec", [](ui::FormDriver& d) { d.click("konec"); }, xb::Value::Logical(false)},
      {"the close box does nothing, konec ends", [](ui::FormDriver& d) {
         d.close_box();
         EXPECT_FALSE(d.form().released());
         d.click("konec");
       },
       xb::Value::Logical(false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodesEnv e;
    e.ui.on_form(fm_vyber::kCaption, c.act);
    xb::Value v = e.qb().vyber("KODY");
    EXPECT_EQ(v.type, c.result.type);
    // The code is trimmed because the field pads A1 to its width of five. A result that is not
    // text is compared as an empty string.
    EXPECT_EQ(v.type == xb::Type::Char ? trim_text(v.str) : "", c.result.str);
  }
}

TEST(Vyber, ColumnsLayoutAndBadAliases) {
  CodesEnv e;
  fm_vyber* seen = nullptr;
  int left = 0, width = 0;
  std::vector<std::string> headers;
  e.ui.on_form(fm_vyber::kCaption, [&](ui::FormDriver& d) {
    auto& g = *d.form().find("grid")->grid;
    for (int i = 0; i < g.columns(); ++i) headers.push_back(g.header(i));
    left = d.form().left;
    width = d.form().width;
    EXPECT_FALSE(d.control("oprava").visible);
    EXPECT_FALSE(d.control("kod").enabled);
    d.click("konec");
  });
  e.qb().vyber("KODY");
  (void)seen;
  // The code and the first text field after it; the number between is not shown.
  EXPECT_EQ(headers, (std::vector<std::string>{"Ozn.", "Popis"}));
  // Grid 35 + 60 + 210, buttons 5 to its right, dialog 70 wider, at the right edge.
  EXPECT_EQ(width, 5 + 35 + 60 + 210 + 5 + 70);
  // The width above adds up to 385, so left is 1024 - 385 - 10 = 629.
  EXPECT_EQ(left, 1024 - width - 10);

  // A wrong argument ends like a cancelled pick, with a Logical, and leaves a message. The exact
  // list below also shows that the valid call before left none.
  EXPECT_EQ(e.qb().vyber(Arg(5)).type, xb::Type::Logical);
  EXPECT_EQ(e.qb().vyber("NIC").type, xb::Type::Logical);
  EXPECT_EQ(e.ui.messages(), (std::vector<std::string>{"QB.VYBER - Vstupní parametr není string.",
                                                       "QB.VYBER - Alias: NIC není otevřeno."}));
}

TEST(Vyber, DateCodeAndEmptyTable) {
  QbEnv e("vyber_d");
  xb::create_table(e.path("dny.dbf"), {{"DEN", 'D', 8}, {"POPIS", 'C', 10}});
  ASSERT_TRUE(e.qb().use("DNY", e.path("dny")));
  xb::WorkArea& w = *current_session().find("DNY");
  e.ui.on_form(fm_vyber::kCaption, [](ui::FormDriver& d) { d.click("VYBER"); });
  EXPECT_EQ(e.qb().vyber("DNY").type, xb::Type::Logical);  // nothing to pick
  w.append_blank();
  w.replace("DEN", xb::Value::DateYmd(2015, 3, 1));
  int columns = 0;
  e.ui.on_form(fm_vyber::kCaption, [&](ui::FormDriver& d) {
    columns = d.form().find("grid")->grid->columns();
    d.click("VYBER");
  });
  xb::Value v = e.qb().vyber("DNY");
  // A date code gets a grid of one column, although POPIS is a text field, and comes back as a
  // Date rather than as text.
  EXPECT_EQ(columns, 1);
  EXPECT_EQ(v.type, xb::Type::Date);
  EXPECT_EQ(v.julian(), xb::julian_from_ymd(2015, 3, 1));
}

// The code box of the editor: what typing a code does, with and without an
// edit form, and with the answer to the insert question.
TEST(QbCis, CodeBoxFindsRecallsAndInserts) {
  struct Case {
    const char* what;
    const char* typed;
    bool with_form;
    int answer;       // to "Vložit položku s označením"
    bool save;        // the edit form is saved
    const char* lands;
    size_t rows;      // visible rows afterwards
  };
  const Case cases[] = {
      {"an existing code", "B2", false, 0, false, "B2", 3},
      {"a deleted code comes back", "C3", false, 0, false, "C3", 4},
      {"a new code without a form is appended", "E5", false, ui::kYes, false, "E5", 4},
      {"a new code declined", "E5", false, ui::kNo, false, "A1", 3},
      {"a new code saved in its form", "E5", true, ui::kYes, true, "E5", 4},
      {"a new code whose form is cancelled", "E5", true, ui::kYes, false, "A1", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodesEnv e;
    // Finding B2 and recalling C3 ask nothing, so those cases script no answer.
    if (c.answer) e.ui.answer("Vložit položku s označením E5", c.answer);
    std::string form_saw;
    e.ui.on_form(qb_cis::kCaption, [&](ui::FormDriver& d) {
      EXPECT_TRUE(d.click("vlož/hledej"));
      EXPECT_EQ(trim_text(d.value("kod").str), "A1");  // the current row's code
      EXPECT_TRUE(d.set("kod", c.typed));
      EXPECT_FALSE(d.control("kod").enabled);
      d.click("konec");
    });
    // The callback plays the edit form. It is given the form's name and shares memory variables
    // with the editor: KOD already holds the typed code, NAZEV takes the new field value, and
    // nVolba is 1 to save or 2 to cancel. After a cancel the row count is 3 again and the pointer
    // is back on A1.
    cis_alias(e.qb(), "KODY", c.with_form ? "fm_kod" : "", [&](const std::string& name) {
      form_saw = name + ":" + trim_text(vars().get_str("KOD"));
      vars().set("NAZEV", xb::Value::Char("Nová"));
      vars().set("nVolba", xb::Value::Number(c.save ? 1 : 2, 0));
    });
    EXPECT_EQ(e.code(), c.lands);
    EXPECT_EQ(e.visible_rows(), c.rows);
    if (c.with_form) {
      EXPECT_EQ(form_saw, "fm_kod:E5");
      if (c.save) {
        EXPECT_EQ(trim_text(e.area().get("NAZEV").str), "Nová");
      }
    }
  }
}

TEST(QbCis, DeleteAndEditTakeTheRecordLock) {
  CodesEnv e;
  xb::seek(e.area(), xb::Value::Char("B2"));
  const uint32_t r = e.area().recno();
  // The lock is taken before the editor opens and kept until it has ended, so both the delete,
  // though answered Yes, and the edit meet a locked record.
  auto release = hold_record(e.path("kody.dbf"), r, e.dir);
  bool edited = false;
  e.ui.answer("Vymazat aktuální položku ?", ui::kYes);
  e.ui.on_form(qb_cis::kCaption, [&](ui::FormDriver& d) {
    EXPECT_TRUE(d.control("oprava").visible);
    d.click("vymaž");
    d.click("oprava");
    d.click("konec");
  });
  cis_alias(e.qb(), "KODY", "fm_kod", [&](const std::string&) { edited = true; });
  release();
  EXPECT_FALSE(e.area().deleted());
  EXPECT_FALSE(edited);
  auto msgs = e.ui.messages();
  // Counts only messages that begin with this text: one from the delete and one from the edit.
  EXPECT_EQ(std::count_if(msgs.begin(), msgs.end(),
                          [](const std::string& m) { return m.find("Nemohl jsem uzamknout záznam") == 0; }),
            2);

  // Once free, both go through; the deleted row stays in the file.
  e.ui.clear_events();
  e.area().go(r);
  e.ui.answer("Vymazat aktuální položku ?", ui::kYes);
  e.ui.on_form(qb_cis::kCaption, [&](ui::FormDriver& d) {
    // The edit comes first, while the row is still visible; once deleted it is hidden.
    d.click("oprava");
    d.click("vymaž");
    d.click("konec");
  });
  cis_alias(e.qb(), "KODY", "fm_kod", [&](const std::string&) { edited = true; });
  EXPECT_TRUE(edited);
  // Going by record number reaches a deleted row that a walk in order would skip, and reccount
  // still includes it.
  e.area().go(r);
  EXPECT_TRUE(e.area().deleted());
  EXPECT_EQ(e.area().reccount(), 4u);
}

TEST(QbCis, EanCodesAreCompletedAndCellsEditedInPlaceWithoutAForm) {
  CodesEnv e(true);
  // Both start with the opposite of the expected value, so the checks pass only if the handler ran
  // and read the columns.
  bool ro_code = false, ro_name = true;
  e.ui.answer("Vložit položku s označením 4006381333931", ui::kYes);
  e.ui.on_form(qb_cis::kCaption, [&](ui::FormDriver& d) {
    auto& g = *d.form().find("grid")->grid;
    ro_code = g.column_read_only(0);
    ro_name = g.column_read_only(1);
    d.click("vlož/hledej");
    // Twelve digits are typed and the thirteenth is worked out. The digits in odd places add up to
    // 20, those in even places to 23, and 20 + 3 * 23 = 89 needs 1 to reach 90. The question
    // already shows the full code, so it is completed before the search.
    d.set("kod", "400638133393");
    d.click("konec");
  });
  cis_alias(e.qb(), "KODY");
  EXPECT_TRUE(ro_code);
  EXPECT_FALSE(ro_name);
  EXPECT_EQ(e.code(), "4006381333931");
}

}  // namespace
