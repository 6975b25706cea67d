// The buttons and bars: navigation, the edit, insert and delete buttons
// with their locks (also against another process holding the record), the
// print-the-list button and the choice pairs.
#include "qb_class/qb_but.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/index.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_proc.h"
#include "qb_env_util.h"

using namespace qb_class;
using qbtest::QbEnv;

namespace {

// KODY: KOD C(4) with a tag KOD, NAZEV C(20); rows A1, B2, C3.
void make_kody(const std::string& path) {
  xb::create_table(path, {{"KOD", 'C', 4, 0}, {"NAZEV", 'C', 20, 0}});
  xb::Session s(96);
  xb::UseOptions o;
  o.exclusive = true;
  xb::WorkArea& w = s.use(path, "K", o);
  for (const char* k : {"A1", "B2", "C3"}) {
    w.append_blank();
    w.replace("KOD", xb::Value::Char(k));
    w.replace("NAZEV", xb::Value::Char(std::string("Název ") + k));
  }
  xb::build_tags(w, {{"KOD", "KOD", "", false, false, false}});
  // Gives up the exclusive use, so that ButEnv can open the same file afterwards.
  s.close_all();
}

// Opens the sample table as KODY, ordered by KOD and standing on A1, with a form already begun, so
// buttons can be added and clicked at once. The destructor ends the form while the environment in
// the base class still exists.
struct ButEnv : QbEnv {
  ButEnv() : QbEnv("but"), form("Číselník", 400, 300) {
    make_kody(path("kody.dbf"));
    EXPECT_TRUE(qb().use("KODY", path("kody")));
    xb::set_order(area(), "KOD");
    area().go_top();
    form.begin(nullptr);
  }
  ~ButEnv() { form.end(); }
  // Looked up at each call in the current session; valid only while KODY is open there.
  xb::WorkArea& area() { return *current_session().find("KODY"); }
  // KOD is four characters wide and padded with blanks, so only the first two are compared. At the
  // end of the file there is no record to read, hence the marker.
  std::string kod() { return area().eof() ? "<eof>" : area().get("KOD").str.substr(0, 2); }
  qb_form form;
};

// The edit form a test answers: a box bound to NAZEV, save and cancel.
void run_edit(QbProc& qb, const std::string&) {
  qb_form f("Oprava", 300, 120);
  ui::Control& nazev = qb_tbox(f, "nazev", 10, 10, 200, 22);
  // The box edits the variable NAZEV, not the field. The record can therefore change only if the
  // calling button copies the variable back after a save.
  nazev.binding = var_binding(vars(), "NAZEV", xb::Value::Char(""));
  // Save and cancel set nVolba to 1 or 2 and release the form; this is how the caller learns which
  // was pressed.
  qb_uloz(f, "uloz", 10, 60);
  qb_zrus(f, "zrus", 100, 60);
  qb.ui().show_form(f);
}

TEST(QbBut, NavigationMovesAndStopsAtTheEnds) {
  ButEnv e;
  struct Case {
    Move move;
    const char* from;
    const char* to;
  };
  const Case cases[] = {
      {Move::kNext, "A1", "B2"},     {Move::kNext, "C3", "C3"},  // stays on the last record
      {Move::kPrevious, "B2", "A1"}, {Move::kPrevious, "A1", "A1"},
      {Move::kFirst, "C3", "A1"},    {Move::kLast, "A1", "C3"},
  };
  for (const Case& c : cases) {
    // Each case seeks its own starting record, so the cases do not depend on each other's order.
    xb::seek(e.area(), xb::Value::Char(c.from));
    ASSERT_TRUE(navig_move("KODY", c.move));
    EXPECT_EQ(e.kod(), c.to) << c.from;
    EXPECT_FALSE(e.area().eof());
  }
  // An alias that is not open is answered with false, not with an error.
  EXPECT_FALSE(navig_move("NENI", Move::kFirst));

  // The bars' buttons move the same way.
  qb_navigv v(e.form, e.qb(), "nv", 0, 0);
  qb_navigh h(e.form, "nh", 40, 0);
  ui::FormDriver d(e.form);
  // A bar names its buttons by its own name and a number counted from 1: nv_4 goes to the last
  // record, nh_1 to the first.
  d.click("nv_4");
  EXPECT_EQ(e.kod(), "C3");
  d.click("nh_1");
  EXPECT_EQ(e.kod(), "A1");
  EXPECT_EQ(v.button(3).tooltip, "Skok o řádek dolů");
  EXPECT_EQ(h.button(4).tooltip, "Skok na poslední řádek.");
  EXPECT_TRUE(h.button(5).is_cancel);
  for (int i = 1; i <= 8; ++i) EXPECT_FALSE(v.button(i).tab_stop);
}

TEST(QbBut, EditWritesOnSaveOnlyAndReleasesTheLock) {
  ButEnv e;
  qb_oprav op(e.form, e.qb(), "oprav", 0, 0);
  op.qb_alias() = "KODY";
  // Replaces the opening of an edit form by name with the small form above.
  op.set_run_form([&](const std::string& n) { run_edit(e.qb(), n); });
  xb::seek(e.area(), xb::Value::Char("B2"));
  // The first round types a new text and cancels, so the field must keep its old value and the
  // record must be unlocked all the same.
  e.ui.on_form("Oprava", [](ui::FormDriver& d) {
    EXPECT_EQ(d.text("nazev"), "Název B2");
    d.set("nazev", "Jiný");
    d.click("Zrušit");
  });
  op.click();
  EXPECT_EQ(trim_text(e.area().get("NAZEV").str), "Název B2");
  EXPECT_FALSE(e.area().table().record_locked(e.area().recno()));
  e.ui.on_form("Oprava", [](ui::FormDriver& d) {
    d.set("nazev", "Nový název");
    d.click("Uložit");
  });
  op.click();
  // Reads the record again, so the check does not rest on what the work area still holds in
  // memory.
  e.area().reread();
  EXPECT_EQ(trim_text(e.area().get("NAZEV").str), "Nový název");
  EXPECT_FALSE(e.area().table().record_locked(e.area().recno()));
}

TEST(QbBut, DeleteAnsweredNoKeepsTheRecordAndReleasesItsLock) {
  ButEnv e;
  qb_vymaz del(e.form, e.qb(), "vymaz", 0, 0);
  del.qb_alias() = "KODY";
  xb::seek(e.area(), xb::Value::Char("B2"));
  // The number is kept so that the lock can be asked about even if the table has moved to another
  // record.
  uint32_t r = e.area().recno();
  // Answers are tied to the question's text and must be set before the click that asks it.
  e.ui.answer(qb_vymaz::kDefaultText, ui::kNo);
  del.click();
  EXPECT_FALSE(e.area().deleted());
  EXPECT_FALSE(e.area().table().record_locked(r));
  e.ui.answer(qb_vymaz::kDefaultText, ui::kYes);
  del.click();
  EXPECT_TRUE(e.area().deleted());
  EXPECT_FALSE(e.area().table().record_locked(r));
}

TEST(QbBut, InsertOrFind) {
  ButEnv e;
  qb_vloz ins(e.form, e.qb(), "vloz", 0, 0);
  ins.qb_alias() = "KODY";
  ins.qb_klic() = "KOD";
  ins.qb_text() = "Vložit nový kód ?";
  // A numeric mask is accepted too and turned into text: 9999 becomes "9999".
  ins.qb_maska() = xb::Value::Number(9999, 0);
  ins.set_run_form([&](const std::string& n) { run_edit(e.qb(), n); });
  ui::FormDriver d(e.form);
  EXPECT_FALSE(ins.key_box().enabled);
  d.click("Vlož / Hledej");
  EXPECT_TRUE(ins.key_box().enabled);
  EXPECT_EQ(ins.key_box().input_mask, "9999");
  ins.qb_maska() = xb::Value::Char("XXXX");
  // The mask is taken over at the click, so the button is pressed again; the keys typed below
  // contain letters.
  d.click("Vlož / Hledej");

  // A new key, cancelled: nothing added, the table lock gone.
  e.ui.answer("Vložit nový kód ?", ui::kYes);
  e.ui.on_form("Oprava", [](ui::FormDriver& f) { f.click("Zrušit"); });
  // Entering the key starts the whole run: search, question, edit form and unlocking. When set
  // returns, all of it is over and the results can be checked.
  EXPECT_TRUE(d.set("vloz_klic", "D4"));
  EXPECT_EQ(e.area().reccount(), 3u);
  EXPECT_FALSE(e.area().table().file_locked());
  EXPECT_FALSE(ins.key_box().enabled);

  // A new key, saved: appended with the typed key.
  d.click("Vlož / Hledej");
  e.ui.answer("Vložit nový kód ?", ui::kYes);
  e.ui.on_form("Oprava", [](ui::FormDriver& f) {
    f.set("nazev", "Čtvrtý");
    f.click("Uložit");
  });
  EXPECT_TRUE(d.set("vloz_klic", "D4"));
  ASSERT_EQ(e.area().reccount(), 4u);
  // The table had three records, so the appended one is number 4.
  e.area().go(4);
  EXPECT_EQ(e.kod(), "D4");
  EXPECT_EQ(trim_text(e.area().get("NAZEV").str), "Čtvrtý");
  EXPECT_FALSE(e.area().table().file_locked());

  // A key of a deleted record brings it back; deleted records stay hidden.
  current_session().set_deleted(true);
  xb::seek(e.area(), xb::Value::Char("B2"));
  e.area().delete_record();
  e.area().go_top();
  d.click("Vlož / Hledej");
  EXPECT_TRUE(d.set("vloz_klic", "B2"));
  EXPECT_EQ(e.kod(), "B2");
  EXPECT_FALSE(e.area().deleted());
  EXPECT_EQ(e.ui.wait_text(), qb_vloz::kFoundDeleted);
  EXPECT_TRUE(current_session().deleted_on());
  // Still four records: the old one was recalled and no second B2 was added.
  EXPECT_EQ(e.area().reccount(), 4u);
  current_session().set_deleted(false);
}

// Another process holds record `recno` of the table until the returned
// function is called.
std::function<void()> hold_record(const std::string& table, uint32_t recno, const std::string& dir) {
  // Two files serve as signals between the processes: "held" appears once the lock has been tried,
  // "release" tells the holder to finish.
  std::string ready = dir + "/held", go = dir + "/release";
  pid_t pid = fork();
  if (pid == 0) {
    auto t = xb::Table::open(table);
    bool ok = t->lock_record(recno);
    std::ofstream(ready) << (ok ? "1" : "0");
    while (!std::filesystem::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // _exit leaves at once, without running the exit handlers and test framework clean-up that the
    // child inherited through fork.
    _exit(0);
  }
  while (!std::filesystem::exists(ready)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Captured by value, because the locals are gone when the caller runs this. Waiting for the
  // child ensures that it has ended before the test goes on, and leaves no zombie.
  return [pid, go] {
    std::ofstream(go) << "1";
    int status = 0;
    waitpid(pid, &status, 0);
  };
}

TEST(QbBut, ButtonsLeaveARecordAnotherProcessHoldsAlone) {
  ButEnv e;
  xb::seek(e.area(), xb::Value::Char("B2"));
  uint32_t r = e.area().recno();
  auto release = hold_record(e.path("kody.dbf"), r, e.dir);
  qb_vymaz del(e.form, e.qb(), "vymaz", 0, 0);
  del.qb_alias() = "KODY";
  qb_oprav op(e.form, e.qb(), "oprav", 0, 30);
  op.qb_alias() = "KODY";
  bool edited = false;
  // The flag shows whether the edit button got as far as its form; with the record held elsewhere
  // it must stop before that.
  op.set_run_form([&](const std::string&) { edited = true; });
  qb_navigv nav(e.form, e.qb(), "nav", 100, 0);
  nav.nalias() = "KODY";
  e.ui.answer("", ui::kYes);  // every question yes
  del.click();
  op.click();
  nav.delete_current();
  EXPECT_FALSE(edited);
  e.area().reread();
  EXPECT_FALSE(e.area().deleted());
  std::vector<std::string> m = e.ui.messages();
  // One message for each of the three attempts: the delete button, the edit button and the bar's
  // delete.
  ASSERT_EQ(m.size(), 3u);
  for (const std::string& t : m) EXPECT_NE(t.find("Nemohl jsem uzamknout záznam v souboru KODY."), std::string::npos) << t;
  release();
  // Free again: the delete of the bar asks and deletes.
  e.ui.clear_events();
  e.ui.answer("Vymazat aktuální položku ?", ui::kYes);
  nav.delete_current();
  // Goes back to the record by number, since the table may have moved on after the delete.
  e.area().go(r);
  EXPECT_TRUE(e.area().deleted());
  EXPECT_FALSE(e.area().table().record_locked(r));
}

TEST(QbBut, PrintTheListFromTheFirstRecordAndBack) {
  ButEnv e;
  qb_opis op(e.form, e.qb(), "opis", 0, 0);
  op.qb_sestava() = "KODY.FRX";
  op.qb_object() = "grid";
  xb::seek(e.area(), xb::Value::Char("C3"));
  // No print service is set yet, so the button must say so instead of calling an empty function.
  op.click();
  EXPECT_EQ(e.ui.messages().back(), "Tisk není k dispozici.");
  std::string printed;
  // Notes the record at the moment of printing: the button goes to the first one, A1, and
  // afterwards returns to C3.
  e.qb().tiskw = [&](const std::string& report) { printed = report + " from " + e.kod(); };
  op.click();
  EXPECT_EQ(printed, "KODY.FRX from A1");
  EXPECT_EQ(e.kod(), "C3");
  EXPECT_EQ(e.form.take_focus_request(), "grid");
  // An empty table says so.
  e.area().set_filter([](xb::WorkArea&) { return false; }, ".F.");
  e.area().go_top();
  op.click();
  EXPECT_EQ(e.ui.messages().back(), "Tabulka neobsahuje žádné záznamy.");
}

TEST(QbBut, ChoicePairsAndTheAlphabet) {
  QbEnv env("pairs");
  struct Case {
    const char* button;
    const char* var;
    int value;
  };
  // The yes/no and print/end pairs write to volba, save and cancel to nVolba. The first button of
  // a pair gives 1, the second 2.
  const Case cases[] = {{" ano", "volba", 1}, {" ne", "volba", 2}, {"tisk", "volba", 1}, {"konec", "volba", 2},
                        {"Uložit", "nVolba", 1}, {"Zrušit", "nVolba", 2}};
  for (const Case& c : cases) {
    // Built anew for each case, because a click releases the form.
    qb_form f("Volba", 300, 100);
    ano_ne(f, "an", 0, 0);
    tisk_k(f, "tk", 0, 40);
    qb_uloz(f, "u", 200, 0);
    qb_zrus(f, "z", 200, 40);
    for (ui::Control& k : f.controls()) EXPECT_FALSE(k.is_default);
    // Starts from 0, so a 1 or 2 can only come from the click.
    vars().set(c.var, xb::Value::Number(0, 0));
    env.ui.on_form("Volba", [&](ui::FormDriver& d) { d.click(c.button); });
    env.ui.show_form(f);
    EXPECT_EQ(vars().find(c.var)->as_double(), c.value) << c.button;
    EXPECT_TRUE(f.released());
  }
  qb_form f("Abeceda", 700, 40);
  std::vector<std::string> pressed;
  qb_abcd(f, "abc", 0, 0, [&](const std::string& l) { pressed.push_back(l); });
  f.begin(nullptr);
  ui::FormDriver d(f);
  d.click("abc_CH");
  d.click("abc_Z");
  f.end();
  EXPECT_EQ(pressed, (std::vector<std::string>{"CH", "Z"}));
  // CH counts as one letter and Q is left out, so the total is 26 again. CH stands behind H: A has
  // index 0, H has 7 and CH has 8.
  EXPECT_EQ(abcd_letters().size(), 26u);
  EXPECT_EQ(abcd_letters()[8], "CH");
  EXPECT_EQ(std::count(abcd_letters().begin(), abcd_letters().end(), "Q"), 0);
}

}  // namespace
