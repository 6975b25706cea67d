// The application object: table access, data sessions, classes by name,
// message boxes, the error log and the procedure library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/paths.h"
#include "platform/form.h"
#include "qb_class/qbproc.h"
#include "qb_env_util.h"

using qb_class::Arg;
using qbtest::QbEnv;

namespace {

// Puts QbProc and the qbproc procedures to work on real tables, with a scripted ui that records
// boxes, waits and forms. A test acts and then reads the outcome from the data session, the last
// recorded event or the text of the error log, which can be compared whole because the clock is
// fixed. Language and caption travel in the shared variables txjazyk and msgcap; the class
// registry and the drive map are shared too, so the tests that change those restore them. Another
// user is played by opening the same table a second time through xb::Table.
const char* const kTryLater = "Pravděpodobně s ním pracuje jiný uživatel. Zkuste za chvíli.";

class QbProcTest : public ::testing::Test {
 protected:
  QbEnv env{"proc"};
  // A reference into env, so env has to be declared first.
  qb_class::QbProc& qb = env.qb();
  // With no box recorded the test is marked as failed, yet an empty event comes back, so callers
  // can go on reading its fields without a null pointer.
  const ui::Event& last_box() {
    const ui::Event* e = env.ui.last(ui::EventKind::kMessage);
    EXPECT_NE(e, nullptr);
    static ui::Event none;
    return e ? *e : none;
  }
  size_t boxes() { return env.ui.events(ui::EventKind::kMessage).size(); }
};

// --- use ------------------------------------------------------------------

TEST_F(QbProcTest, UseOpensUnderAliasFromFolderTextIgnoringCase) {
  std::filesystem::create_directory(env.path("data"));
  qbtest::make_people(env.path("data/firmy.dbf"), {"A", "B"});
  // The text differs from the path on disk in letter case and separator and lacks the extension;
  // use() has to bridge all three.
  ASSERT_TRUE(qb.use("FIRMY", "DATA\\FIRMY"));
  auto& w = qb_class::current_session().current();
  EXPECT_EQ(w.alias(), "FIRMY");
  EXPECT_EQ(w.reccount(), 2u);
  EXPECT_FALSE(w.table().exclusive());
  EXPECT_EQ(boxes(), 0u);
}

TEST_F(QbProcTest, UseTakesDriveLettersThroughTheDriveMap) {
  std::filesystem::create_directories(env.path("qb_soft/JX2014v9/Data"));
  qbtest::make_people(env.path("qb_soft/JX2014v9/Data/Firmy.DBF"), {"A"});
  xb::paths::set_drive('C', env.dir);
  EXPECT_TRUE(qb.use("STARE", "c:\\qb_soft\\jx2014v9\\data\\firmy"));
  // The drive map outlives the test, so it is reset as soon as the table is open.
  xb::paths::reset_drives();
  EXPECT_EQ(qb_class::current_session().current().reccount(), 1u);
}

TEST_F(QbProcTest, UseOfAnOpenAliasLeavesThatTableAlone) {
  qbtest::make_people(env.path("a.dbf"), {"A"});
  qbtest::make_people(env.path("b.dbf"), {"B1", "B2"});
  // From the fourth argument on, the flags are exclusive, read only and again. This opens X shared
  // and read only, the state checked at the end.
  ASSERT_TRUE(qb.use("X", "a", false, false, true));
  auto& s = qb_class::current_session();
  // Moves to a free area, so that the next call has to find X among the open areas and not just in
  // the current one.
  s.select_free();
  // True means the alias is open, not that this file was opened: X still has the one record of
  // a.dbf and not the two of b.dbf.
  EXPECT_TRUE(qb.use("X", "b", false, true));  // another file, exclusive: nothing happens
  auto* w = s.find("X");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->reccount(), 1u);
  EXPECT_TRUE(w->table().read_only());
  EXPECT_FALSE(w->table().exclusive());
}

TEST_F(QbProcTest, UseExclusiveWinsOverReadOnly) {
  qbtest::make_people(env.path("a.dbf"), {"A"});
  ASSERT_TRUE(qb.use("A", "a", false, true, true));
  auto& t = qb_class::current_session().find("A")->table();
  EXPECT_TRUE(t.exclusive());
  EXPECT_FALSE(t.read_only());
}

TEST_F(QbProcTest, UseAgainOpensTheSameFileTwice) {
  qbtest::make_people(env.path("a.dbf"), {"A"});
  ASSERT_TRUE(qb.use("A1", "a"));
  EXPECT_FALSE(qb.use("A2", "a"));  // the same file without "again" is refused
  EXPECT_TRUE(qb.use("A3", "a", false, false, false, true));
}

TEST_F(QbProcTest, FailedUseLogsShowsAndLeavesAFreeAreaCurrent) {
  qbtest::make_people(env.path("a.dbf"), {"A"});
  ASSERT_TRUE(qb.use("A", "a"));
  EXPECT_FALSE(qb.use("CHYBI", "data\\chybi"));
  const auto& e = last_box();
  EXPECT_EQ(e.text, "QB.USE: Nepodařilo se otevřít soubor  " + qb.table_path("data\\chybi") + "\nSoubor neexistuje.");
  EXPECT_EQ(e.caption, "Upozornění");
  EXPECT_EQ(e.type, 16);
  auto& s = qb_class::current_session();
  // The failed call has moved away from A to a free area, and A itself stays open.
  EXPECT_FALSE(s.current().used());
  EXPECT_TRUE(s.used("A"));
  std::string log = env.log();
  // The log pads the error number to five places, so 1 comes after four blanks.
  EXPECT_NE(log.find("Chyba:    1 - "), std::string::npos) << log;
  EXPECT_NE(log.find(" PROGRAM: QB_PROC.USE"), std::string::npos) << log;
}

TEST_F(QbProcTest, UseOfADamagedTableLogsErrorFifteen) {
  {
    // The inner block closes the file before use() tries to open it. Seven bytes are far too few
    // for a table header.
    auto f = xb::io::File::create(env.path("bad.dbf"));
    f.write_at(0, "garbage", 7);
  }
  EXPECT_FALSE(qb.use("BAD", "bad"));
  EXPECT_NE(env.log().find("Chyba:   15 - "), std::string::npos);
}

TEST_F(QbProcTest, UseRejectsArgumentsThatAreNotText) {
  EXPECT_FALSE(qb.use(5, "a"));
  EXPECT_EQ(last_box().text, "Název alias není string.");
  EXPECT_EQ(last_box().caption, "Upozornění");
  EXPECT_EQ(last_box().type, 16);
  EXPECT_FALSE(qb.use("XY", true));
  // The alias is joined into the text without blanks around it.
  EXPECT_EQ(last_box().text, "Název souboruXYnení string.");
}

TEST_F(QbProcTest, UseWorksInTheObjectsDataSession) {
  qbtest::make_people(env.path("a.dbf"), {"A"});
  ASSERT_TRUE(qb.nastavds(3));
  EXPECT_EQ(qb.vratds(), 3);
  ASSERT_TRUE(qb.use("A", "a"));
  // nastavds() stores the number in the object, and after use() it is the current session. Session
  // 1 stays without the table.
  EXPECT_EQ(qb_class::current_datasession(), 3);
  EXPECT_TRUE(xb::session(3).used("A"));
  EXPECT_FALSE(xb::session(1).used("A"));
}

TEST_F(QbProcTest, NastavdsRefusesANonNumber) {
  // Set to something other than 3 and the usual session, so that a refused call can be seen to
  // leave it alone.
  qb.datses = 2;
  EXPECT_FALSE(qb.nastavds("3"));
  EXPECT_EQ(qb.datses, 2);
  EXPECT_EQ(last_box().text, "Číslo datové seance musí být numerická hodnota");
  EXPECT_EQ(last_box().caption, "Chyba v metodě: qb_proc.nastavds");
  EXPECT_EQ(last_box().type, 16);
}

// --- exist, fm_zobraz -------------------------------------------------------

struct Probe : qb_class::FormObject {
  // The count is static because fm_zobraz() creates the object itself and the test never gets hold
  // of it.
  static inline int shown = 0;
  std::string class_name() const override { return "FM_PROBE"; }
  void show(ui::Ui&) override { ++shown; }
};

TEST_F(QbProcTest, ExistCreatesRegisteredClassesAndSuppressesErrors) {
  qb_class::register_class("fm_probe", [] { return std::make_unique<Probe>(); });
  // A factory that throws has to look to the caller of exist() like an unknown class: nullptr, no
  // box and nothing in the log.
  qb_class::register_class("FM_BROKEN", []() -> std::unique_ptr<qb_class::Object> {
    throw xb::Error(xb::kErrFileNotFound, "missing");
  });
  auto o = qb.exist("  Fm_Probe ");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->class_name(), "FM_PROBE");
  EXPECT_EQ(qb.exist("NEZNAMA"), nullptr);
  EXPECT_EQ(qb.exist("FM_BROKEN"), nullptr);
  EXPECT_EQ(qb.exist(7), nullptr);
  EXPECT_EQ(boxes(), 0u);
  EXPECT_EQ(env.log(), "");

  Probe::shown = 0;
  EXPECT_TRUE(qb.fm_zobraz("fm_probe"));
  EXPECT_EQ(Probe::shown, 1);
  // Unlike exist(), showing an unknown class does leave a trace, error 1733 in the log.
  EXPECT_FALSE(qb.fm_zobraz("NEZNAMA"));
  EXPECT_NE(env.log().find("Chyba: 1733"), std::string::npos);
  // The registry is shared with the other tests. Names ignore case here too: the class was
  // registered as fm_probe.
  qb_class::unregister_class("FM_PROBE");
  qb_class::unregister_class("FM_BROKEN");
}

TEST_F(QbProcTest, FmZobrazWithoutANameTellsTheOperator) {
  EXPECT_FALSE(qb.fm_zobraz(Arg()));
  EXPECT_EQ(last_box().text, "Třída FM_ZOBRAZ - nepředán název vizuální třídy.");
  EXPECT_EQ(last_box().type, 64);
  EXPECT_EQ(last_box().caption, "QB-FIDAR 2015");
}

// --- mb, oznam, jistota -----------------------------------------------------

// Reads the error log at the moment a box is shown.
class LogAtBoxUi : public ui::ScriptedUi {
 public:
  std::string log_path, seen;
  int message_box(const std::string& text, int type, const std::string& caption,
                  const std::string& icon) override {
    seen = qbtest::read_cp1250(log_path);
    return ScriptedUi::message_box(text, type, caption, icon);
  }
};

TEST(QbProcMb, ProgramNameLogsErrorZeroBeforeTheBox) {
  // This test needs its own ui class and so does without the fixture; it has to reset the engine,
  // fix the clock and remove the directory itself.
  qbtest::reset_engine();
  std::string dir = qbtest::make_temp_dir("mb");
  LogAtBoxUi ui;
  ui.log_path = dir + "/chyby.!!!";
  qb_class::QbProc qb(ui, dir);
  qb.now = [] { return qbtest::fixed_time(); };
  ui.answer("Pozor", ui::kNo);
  EXPECT_EQ(qb.mb("Pozor", 4 + 48, "Titul", "I2012WP"), ui::kNo);
  EXPECT_EQ(ui.seen, "\r\n01.02.2015-09:05:07 Chyba:    0 - Pozor PROGRAM: I2012WP");
  const ui::Event* e = ui.last(ui::EventKind::kMessage);
  EXPECT_EQ(e->caption, "Titul");
  // 4 for the Yes and No buttons plus 48 for the exclamation icon gives 52, passed through
  // unchanged.
  EXPECT_EQ(e->type, 52);
  std::filesystem::remove_all(dir);
}

TEST_F(QbProcTest, MbDefaults) {
  EXPECT_EQ(qb.mb(), ui::kOk);
  EXPECT_EQ(last_box().text, "Hlášení neuvedeno");
  EXPECT_EQ(last_box().type, 0);
  EXPECT_EQ(last_box().caption, "");
  EXPECT_EQ(env.log(), "");  // no program: nothing logged
}

TEST_F(QbProcTest, OznamBreaksLinesAtHash) {
  qb.fmtext = "Titulek";
  qb.oznam("První řádek#druhý");
  EXPECT_EQ(last_box().text, "První řádek\ndruhý");
  EXPECT_EQ(last_box().caption, "Titulek");
  EXPECT_EQ(last_box().type, 64);
  EXPECT_EQ(last_box().buttons, std::vector<int>{ui::kOk});
  // A value that is not text is not converted; a fixed sentence takes its place.
  qb.oznam(42);
  EXPECT_EQ(last_box().text, "Sdělení nebylo specifikováno");
}

TEST_F(QbProcTest, JistotaDefaultButtonAndEscape) {
  // 4 + 32 is a Yes/No question, 36, with Yes as the default button. Adding 256 makes it 292 and
  // moves the default to the second button, No. Only a logical true gives the first form, so "ano"
  // counts as no default at all.
  struct Case {
    Arg dflt;
    int answer;  // 0: Enter (the default button)
    bool result;
    int type;
  } cases[] = {
      {true, 0, true, 4 + 32},         // Enter with default yes
      {Arg(), 0, false, 4 + 32 + 256},  // Enter without a default
      {"ano", 0, false, 4 + 32 + 256},  // a default that is not logical
      {true, ui::kNo, false, 4 + 32},   // Escape gives No
      {false, ui::kYes, true, 4 + 32 + 256},
  };
  for (const auto& c : cases) {
    // With answer 0 nothing is scripted and the ui replies with the box's default button, as Enter
    // would.
    if (c.answer) env.ui.answer("Smazat", c.answer);
    EXPECT_EQ(qb.jistota("Smazat?#Opravdu", c.dflt), c.result);
    EXPECT_EQ(last_box().type, c.type);
    EXPECT_EQ(last_box().text, "Smazat?\nOpravdu");
    EXPECT_EQ(last_box().buttons, (std::vector<int>{ui::kYes, ui::kNo}));
    EXPECT_EQ(last_box().caption, "QB-FIDAR 2015");
  }
  EXPECT_EQ(ui::BoxKind::escape_answer(4 + 32), ui::kNo);
}

TEST_F(QbProcTest, TextsAreTranslatedUnderEnglishAndUnknownOnesCollectedOnce) {
  // Unknown texts are collected in this table, so it has to exist before the first call.
  xb::create_table(env.path("preklad.dbf"), {{"TEXT", 'C', 60}});
  qb_class::vars().set("txjazyk", xb::Value::Number(2, 0));
  qb.oznam("tisk");
  EXPECT_EQ(last_box().text, "Print");
  qb.oznam("Neznámý text#dál");
  qb.jistota("Neznámý text#dál");
  EXPECT_EQ(last_box().text, "Neznámý text\ndál");
  auto t = xb::Table::open(env.path("preklad.dbf"));
  // Two calls with the same unknown text leave one record, and it keeps the # sign: the text is
  // looked up before # becomes a line break.
  ASSERT_EQ(t->record_count(), 1u);
  std::string rec = t->blank_record();
  t->read_record(1, rec.data());
  EXPECT_EQ(qb_class::trim_text(t->get(rec.data(), 0).str), "Neznámý text#dál");

  qb_class::vars().set("txjazyk", xb::Value::Number(7, 0));
  qb.oznam("tisk");
  EXPECT_EQ(last_box().text, "tisk");
  // 7 is no known language: the text stays as it was and the variable itself is set to 0.
  EXPECT_EQ(qb_class::vars().get_num("txjazyk", -1), 0);
}

TEST_F(QbProcTest, FormCaptionsAreTranslatedByTheWalk) {
  ui::Form f("Tisk", 200, 100);
  f.add(ui::ControlKind::kLabel, "lbl", " Období: ", 0, 0, 50, 10).tooltip = "nápověda";
  f.add(ui::ControlKind::kButton, "cmdKonec", "konec", 0, 20, 50, 10);
  f.add(ui::ControlKind::kButton, "WHelp", "tisk", 0, 40, 50, 10);
  f.add(ui::ControlKind::kTextBox, "txt", "tisk", 0, 60, 50, 10);
  qb_class::vars().set("txjazyk", xb::Value::Number(2, 0));
  qb.qb_preklad(f);
  EXPECT_EQ(f.caption, "Print");
  EXPECT_EQ(f.find("lbl")->caption, "Period:");
  // Under English the tooltip is emptied, while the Czech walk below keeps it.
  EXPECT_EQ(f.find("lbl")->tooltip, "");
  EXPECT_EQ(f.find("cmdKonec")->caption, "End");
  // "tisk" has a translation, as the form's caption shows, but the control named WHelp is left out
  // of it and disabled.
  EXPECT_EQ(f.find("WHelp")->caption, "tisk");
  EXPECT_FALSE(f.find("WHelp")->enabled);
  EXPECT_EQ(f.find("txt")->caption, "tisk");  // a text box has no caption to translate

  ui::Form cz(" Tisk ", 200, 100);
  cz.add(ui::ControlKind::kLabel, "lbl", " Období: ", 0, 0, 50, 10).tooltip = "nápověda";
  qb_class::vars().set("txjazyk", xb::Value::Number(0, 0));
  qb.qb_preklad(cz);
  EXPECT_EQ(cz.find("lbl")->caption, "Období:");  // trimmed also in Czech
  EXPECT_EQ(cz.find("lbl")->tooltip, "nápověda");
}

// --- qbproc -----------------------------------------------------------------

TEST_F(QbProcTest, ProceduresShowTextAsGivenUnderMsgcap) {
  qb_class::qbproc::oznam("A#B");
  // Unlike the method of the same name on the object, the procedure keeps the # sign as it is.
  EXPECT_EQ(last_box().text, "A#B");
  EXPECT_EQ(last_box().type, 64);
  EXPECT_EQ(last_box().caption, "QB-FIDAR 2015");  // no msgcap: the object's caption
  qb_class::vars().set("msgcap", xb::Value::Char("Hostitel"));
  qb_class::vars().set("txjazyk", xb::Value::Number(2, 0));
  EXPECT_FALSE(qb_class::qbproc::jistota("tisk"));
  // Language 2 is set and "tisk" is a known text, yet the procedure shows it untranslated.
  EXPECT_EQ(last_box().text, "tisk");
  EXPECT_EQ(last_box().caption, "Hostitel");
  EXPECT_EQ(last_box().type, 4 + 32 + 256);
  EXPECT_TRUE(qb_class::qbproc::jistota("tisk", true));
}

TEST_F(QbProcTest, QbwaitPicksTheLanguage) {
  // 2 takes the English text, 1 the German one, and the other numbers the Czech one. If the text
  // for that language is missing, a built-in one in the same language is shown: with 0 and no
  // Czech text, neither "Warte" nor "Hold on" is used.
  struct Case {
    int lang;
    Arg cz, de, en;
    const char* shown;
  } cases[] = {
      {2, {}, {}, {}, "Wait please"},
      {2, "Čekej", "Warte", "Hold on", "Hold on"},
      {1, {}, {}, {}, "Warten Sie, bitte"},
      {1, "Čekej", "Warte", {}, "Warte"},
      {0, {}, "Warte", "Hold on", "Moment, prosím..."},
      {5, "Čekej", {}, {}, "Čekej"},
  };
  for (const auto& c : cases) {
    qb_class::vars().set("txjazyk", xb::Value::Number(c.lang, 0));
    qb_class::qbproc::qbwait(c.cz, c.de, c.en);
    const ui::Event* e = env.ui.last(ui::EventKind::kWait);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text, c.shown);
    EXPECT_EQ(e->wait.mode, ui::Wait::kNoWait);
  }
}

TEST_F(QbProcTest, QbusedLooksAtTheCurrentAreaOnly) {
  qbtest::make_people(env.path("a.dbf"), {"A"});
  EXPECT_FALSE(qb_class::qbproc::qbused("A"));
  ASSERT_TRUE(qb_class::qbproc::qbuse("A", "a"));
  // True for a name that is not open anywhere, because the argument does not matter: the current
  // area holds a table. After select_free() even "A" gives false, though A is still open.
  EXPECT_TRUE(qb_class::qbproc::qbused("NIC"));
  qb_class::current_session().select_free();
  EXPECT_FALSE(qb_class::qbproc::qbused("A"));
}

TEST_F(QbProcTest, QbzapForwardsToTheHandler) {
  // Without a handler the call simply returns false.
  EXPECT_FALSE(qb_class::qbproc::qbzap("A"));
  std::string seen;
  qb.zap_handler = [&](const Arg& a) {
    seen = a.text();
    return true;
  };
  EXPECT_TRUE(qb_class::qbproc::qbzap("A"));
  EXPECT_EQ(seen, "A");
}

// --- plain locks ------------------------------------------------------------

TEST_F(QbProcTest, QbrlockLocksTheHeaderNotTheRecord) {
  qbtest::make_people(env.path("a.dbf"), {"A", "B"});
  ASSERT_TRUE(qb.use("A", "a"));
  ASSERT_TRUE(qb_class::qbproc::qbrlock("A"));
  // A second, separate open of the file, whose locks collide with those taken through qb. The
  // header is refused to it while record 1 is still free.
  auto other = xb::Table::open(env.path("a.dbf"));
  EXPECT_FALSE(other->lock_header());
  EXPECT_TRUE(other->lock_record(1));
  other->unlock_all();
}

TEST_F(QbProcTest, PlainLocksTellWhoCannotLock) {
  qbtest::make_people(env.path("a.dbf"), {"A", "B"});
  auto other = xb::Table::open(env.path("a.dbf"));
  // Taken before qb opens the table, which then stands on this same record 1.
  ASSERT_TRUE(other->lock_record(1));
  ASSERT_TRUE(qb.use("A", "a"));

  EXPECT_FALSE(qb.rlock());
  EXPECT_EQ(last_box().text, std::string("Nemohl jsem uzamknout záznam v souboru A.\n") + kTryLater);
  EXPECT_EQ(last_box().type, 64);
  EXPECT_EQ(last_box().caption, "QB-FIDAR 2015");
  // One record held elsewhere is enough to refuse a lock on the whole file. The message repeats
  // the alias as it was typed, here in lower case.
  EXPECT_FALSE(qb.flock("a"));
  EXPECT_EQ(last_box().text, std::string("QB.FLOCK: Soubor a se nepodařilo uzamknout.\n") + kTryLater);
  // Succeeds although record 1 is held elsewhere, so it is not the record that gets locked.
  EXPECT_TRUE(qb.rlock0());
  size_t before = boxes();
  // Moves on to record 2, which nobody holds, so the lock succeeds and no box is added.
  qb_class::current_session().find("A")->skip(1);
  EXPECT_TRUE(qb.rlock("A"));
  EXPECT_EQ(boxes(), before);

  other->unlock_all();
  // qb's own locks have to go as well, or the other side could not lock the header in the next
  // step.
  qb_class::current_session().find("A")->table().unlock_all();
  ASSERT_TRUE(other->lock_header());
  EXPECT_FALSE(qb_class::qbproc::qbrlock0("A"));
  EXPECT_EQ(last_box().text, std::string("Nemohl jsem uzamknout hlavičku souboru A.\n") + kTryLater);
  other->unlock_all();

  qb_class::current_session().select_free();
  EXPECT_FALSE(qb.rlock());  // no table in the current area
  EXPECT_FALSE(qb.flock("NENI"));
}

// Each kind of failed open names its cause; only a table held by somebody
// else asks to try again.
TEST_F(QbProcTest, FailedOpenTellsTheCause) {
  qbtest::make_people(env.path("held.dbf"), {"A"});
  qbtest::make_people(env.path("memo.dbf"), {"A"});
  std::ofstream(env.path("junk.dbf")) << "not a table at all, only text";
  // The memo field's file replaced by something that is no memo file.
  std::string memo_dbf = env.path("withmemo.dbf");
  xb::create_table(memo_dbf, {{"POZN", 'M', 4, 0}});
  std::ofstream(env.path("withmemo.fpt"), std::ios::trunc) << "x";
  xb::OpenOptions excl;
  excl.exclusive = true;
  // holder has to live until the loop is done: its exclusive open is what makes the "held" case
  // fail.
  auto holder = xb::Table::open(env.path("held.dbf"), excl);
  struct Case {
    const char* file;
    const char* ends;
  };
  // ends is the whole second line of the message. The first line is the same for all causes apart
  // from the path, which is shown with the .dbf extension added.
  const Case cases[] = {
      {"chybi", "Soubor neexistuje."},
      {"junk", "Soubor není tabulkou."},
      {"withmemo", "Soubor poznámek (memo) chybí nebo je poškozen."},
      {"held", "Zkuste to za chvíli."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_FALSE(qb.use("X", c.file));
    const std::string& text = last_box().text;
    EXPECT_EQ(text, "QB.USE: Nepodařilo se otevřít soubor  " + env.path(std::string(c.file) + ".dbf") + "\n" + c.ends);
    EXPECT_EQ(text.find("File"), std::string::npos) << "no English engine text: " << text;
  }
  // A native path is shown as the file system has it.
  EXPECT_FALSE(qb.use("X", env.path("chybi")));
  EXPECT_EQ(last_box().text, "QB.USE: Nepodařilo se otevřít soubor  " + env.path("chybi.dbf") + "\nSoubor neexistuje.");
}

// --- chyba, errtext ---------------------------------------------------------

TEST_F(QbProcTest, ChybaLogsOneRecordPerCall) {
  // A text as the only argument is logged under number 0, with a stock sentence for the missing
  // program.
  qb.chyba("Jen text");
  // Number 1539 is not logged, so four calls leave three records.
  qb.chyba(1539, "trigger", "X");
  qb.chyba(12345, "Dlouhé číslo", "PRG", false);
  // Seven digits do not fit the five places and become asterisks. The 5 and 6 are no texts, so
  // both are replaced by the stock sentence.
  qb.chyba(1234567, 5, 6);
  EXPECT_EQ(env.log(),
            "\r\n01.02.2015-09:05:07 Chyba:    0 - Jen text PROGRAM: Hlášení nepředáno"
            "\r\n01.02.2015-09:05:07 Chyba:12345 - Dlouhé číslo PROGRAM: PRG"
            "\r\n01.02.2015-09:05:07 Chyba:***** - Hlášení nepředáno PROGRAM: Hlášení nepředáno");
  EXPECT_EQ(boxes(), 0u);
  // The log is code page 1250 on disk.
  std::ifstream f(env.path("chyby.!!!"), std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(raw.find("Dlouh\xE9 \xE8\xEDslo"), std::string::npos);
}

TEST_F(QbProcTest, ChybaWithShowFlagReportsAndLogsTheOutcome) {
  qb.xx_CHYBA_DETAIL = true;
  qb.chyba(9, "Nesoulad", "PRG", false);  // detail only with the show flag
  {
    // Each unit puts its name on a stack for as long as it lives, and the log line lists them in
    // capitals from the outermost inwards. The inner block takes both off again after the call.
    qb_class::ProgramUnit outer("yearmove"), inner("i2012wp.init");
    qb.chyba(9, "Nesoulad", "PRG", true);
  }
  EXPECT_EQ(env.log(),
            "\r\n01.02.2015-09:05:07 Chyba:    9 - Nesoulad PROGRAM: PRG"
            "\r\n01.02.2015-09:05:07 Chyba:    9 - Nesoulad PROGRAM: PRG:YEARMOVE:I2012WP.INIT"
            "\r\n01.02.2015-09:05:07 POKRAČOVÁNÍ V PROGRAMU");
  // The report dialog, left by its default button: continue.
  EXPECT_EQ(boxes(), 0u);
  const ui::Event* form = env.ui.last(ui::EventKind::kForm);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->text, "QB-FIDAR 2015");
  EXPECT_EQ(form->reply, " POKRAČOVAT");
}

TEST_F(QbProcTest, ChybaAppendsToChybyDbfWhenThereIsOne) {
  qb_class::create_chyby_table(env.path("CHYBY.DBF"));
  qbtest::make_people(env.path("a.dbf"), {"A"});
  ASSERT_TRUE(qb.use("A", "a"));
  // chyba() takes the user from this variable, and it arrives in the field UZIVATEL.
  qb_class::vars().set("uz_cislo", xb::Value::Number(7, 0));
  qb.chyba(3, "Soubor je otevřen", "PRG");
  // The record is written without disturbing the caller: A is still current, and CHYBY.DBF does
  // not stay behind as a second open area.
  EXPECT_EQ(qb_class::current_session().current().alias(), "A");
  EXPECT_EQ(qb_class::current_session().open_areas().size(), 1u);
  auto t = xb::Table::open(env.path("CHYBY.DBF"));
  ASSERT_EQ(t->record_count(), 1u);
  std::string rec = t->blank_record();
  t->read_record(1, rec.data());
  EXPECT_EQ(t->get(rec.data(), t->field_index("DATUM")).i64, qbtest::fixed_time().i64);
  EXPECT_EQ(t->get(rec.data(), t->field_index("CISLO")).num, 3);
  EXPECT_EQ(qb_class::trim_text(t->get(rec.data(), t->field_index("TEXT")).str), "Soubor je otevřen");
  EXPECT_EQ(qb_class::trim_text(t->get(rec.data(), t->field_index("PROGRAM")).str), "PRG");
  EXPECT_EQ(t->get(rec.data(), t->field_index("UZIVATEL")).num, 7);
  EXPECT_EQ(qb_class::trim_text(t->get(rec.data(), t->field_index("VERZE")).str), "");
}

TEST_F(QbProcTest, ErrtextKnowsTheCommonNumbers) {
  // For a number it knows, the fixed text wins over the one passed in. The passed text comes back
  // for an unknown number such as 2, and also for "1", which is text and not a number.
  EXPECT_EQ(qb.errtext(1, "x"), "Soubor neexistuje");
  EXPECT_EQ(qb.errtext(19), "Indexový soubor neodpovídá tabulce");
  EXPECT_EQ(qb.errtext(202, "x"), "Neplatná cesta nebo název souboru");
  EXPECT_EQ(qb.errtext(2, "vlastní"), "vlastní");
  EXPECT_EQ(qb.errtext("1", "vlastní"), "vlastní");
}

}  // namespace
