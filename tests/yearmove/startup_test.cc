// The main line: start-up variables and folders, ICESTY.CFG, the previous
// year's folders, cancel and confirm, the report, the command line.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <set>

#include "engine/dbf.h"
#include "engine/fileio.h"
#include "engine/memvars.h"
#include "engine/paths.h"
#include "engine/session.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "soubory/dictionary.h"
#include "soubory/soubory.h"
#include "yearmove/batch.h"
#include "yearmove/startup.h"
#include "yearmove/steps.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void touch_table(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  xb::create_table(path, {{"NAZEV", 'C', 10}});
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ymstartXXXXXX";
    root = mkdtemp(tmpl);
    work = root + "/qb_soft/jx2015";
    fs::create_directories(work);
    xb::paths::reset_drives();
    xb::paths::set_drive('C', root);
    xb::session(1).close_all();
    xb::session(1).set_deleted(true);
    xb::app_vars().clear();
  }
  void TearDown() override {
    xb::session(1).close_all();
    xb::paths::reset_drives();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // An unattended run in the working folder with every transfer switch off.
  ym::StartOptions quiet() {
    ym::StartOptions o;
    o.work_dir = work;
    o.batch = true;
    for (const char* flag : ym::step_flags()) o.off.push_back(flag);
    return o;
  }
  std::string setting(const ym::Report& r, const std::string& name) {
    std::string t = r.text(), key = "  " + name + " = ";
    size_t p = t.find(key);
    if (p == std::string::npos) return "(none)";
    p += key.size();
    return t.substr(p, t.find('\n', p) - p);
  }

  std::string root, work;
};

TEST_F(StartupTest, PreviousYearFoldersFollowTheV9DataFolder) {
  // Neither installation: the "w" folders are proposed all the same.
  auto w = ym::previous_year_folders("2014");
  EXPECT_EQ(w.first, "c:\\qb_soft\\jx2014w\\data_nast");
  EXPECT_EQ(w.second, "c:\\qb_soft\\jx2014w\\data");
  // v9 settings folder alone is not enough; its data folder decides.
  fs::create_directories(root + "/qb_soft/JX2014V9/DATA_NAST");
  fs::create_directories(root + "/qb_soft/jx2014w/data");
  EXPECT_EQ(ym::previous_year_folders("2014").second, "c:\\qb_soft\\jx2014w\\data");
  // Found through the drive map without regard to letter case.
  fs::create_directories(root + "/qb_soft/JX2014V9/Data");
  auto v9 = ym::previous_year_folders("2014");
  EXPECT_EQ(v9.first, "c:\\qb_soft\\jx2014v9\\data_nast");
  EXPECT_EQ(v9.second, "c:\\qb_soft\\jx2014v9\\data");

  // The run takes the proposal into dir_s_uz / dir_s (dir_s with a backslash).
  ym::Report rep;
  ui::ScriptedUi ui;
  EXPECT_EQ(ym::run_transfer(ui, quiet(), &rep), ym::kExitDone);
  EXPECT_EQ(setting(rep, "dir_s_uz"), "c:\\qb_soft\\jx2014v9\\data_nast");
  EXPECT_EQ(setting(rep, "dir_s"), "c:\\qb_soft\\jx2014v9\\data\\");
  EXPECT_EQ(setting(rep, "dir_n"), "DATA\\");
}

TEST_F(StartupTest, ConfirmedRunWithEverySwitchOffSavesSettingsAndConvertsAccounts) {
  // ICESTY.CFG of an earlier run: a changed folder and a variable of the
  // family the program does not know.
  xb::VarRegistry old;
  old.set("ccfcis", xb::Value::Char("DATA2\\"));
  old.set("ccfZZTOP", xb::Value::Char("něco"));
  old.set("ccfcfi", xb::Value::Number(2, 0));
  old.set("jinak", xb::Value::Char("x"));
  xb::save_mem_file(old, work + "/ICESTY.CFG");

  ym::StartOptions o = quiet();
  o.sets = {{"ccfrep", "SESTAVY\\"}};
  ym::Report rep;
  ui::ScriptedUi ui;
  EXPECT_EQ(ym::run_transfer(ui, o, &rep), ym::kExitDone);

  for (const char* f : {"PRAC", "DATA", "DATA_DEF", "DATA_NAST", "REP", "ZAL", "EXPORTY", "IMPORTY"})
    EXPECT_TRUE(fs::is_directory(work + "/" + f)) << f;

  xb::VarRegistry back;
  xb::restore_mem_file(back, work + "/ICESTY.CFG");
  EXPECT_EQ(back.get_str("ccfcis"), "DATA2\\");
  EXPECT_EQ(back.get_str("ccfzztop"), "něco");
  EXPECT_EQ(back.get_num("ccfcfi"), 2);
  EXPECT_EQ(back.get_str("ccfrep"), "SESTAVY\\");
  EXPECT_EQ(back.get_str("ccfnas"), "DATA_NAST\\");
  EXPECT_EQ(back.get_str("ccfuzi"), "DATA_NAST\\UZIVATEL");
  EXPECT_TRUE(back.exists("ccfEXP"));
  EXPECT_FALSE(back.exists("jinak"));  // only the "ccf" family is saved
  EXPECT_FALSE(back.exists("nobdobi"));

  std::string t = rep.text();
  EXPECT_EQ(setting(rep, "dir_n"), "DATA2\\");
  for (const char* flag : {"iq_struktury", "iq_cis", "iq_pokl", "iq_bank", "iq_fa"})
    EXPECT_NE(t.find(std::string("vynecháno (") + flag + " vypnuto)"), std::string::npos) << flag;
  // KODYP and the bank-account conversion run whatever the switches say.
  size_t conv = t.find("== 7 převod bankovních účtů");
  ASSERT_NE(conv, std::string::npos);
  EXPECT_EQ(t.find("vynecháno", conv), std::string::npos);
  EXPECT_NE(t.find("== 3 klíčová tabulka KODYP\n"), std::string::npos);
  EXPECT_NE(t.find("konec: dokončeno"), std::string::npos);
}

TEST_F(StartupTest, CancelledRunLeavesIcestyUntouched) {
  xb::VarRegistry old;
  old.set("ccfcis", xb::Value::Char("JINA\\"));
  xb::save_mem_file(old, work + "/ICESTY.CFG");
  std::string before = slurp(work + "/ICESTY.CFG");

  ym::StartOptions o;
  o.work_dir = work;
  ui::ScriptedUi ui;
  // The dialog closed by its close box.
  ui.on_form("Převedení dat", [](ui::FormDriver& d) { d.close_box(); });
  ym::Report rep;
  EXPECT_EQ(ym::run_transfer(ui, o, &rep), ym::kExitCancelled);

  EXPECT_EQ(slurp(work + "/ICESTY.CFG"), before);
  EXPECT_EQ(ui.messages(), std::vector<std::string>{ym::kNotLoaded});
  const ui::Event* m = ui.last(ui::EventKind::kMessage);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->caption, "QB-FIDAR 2015");
  EXPECT_TRUE(fs::is_empty(work + "/DATA"));
  EXPECT_TRUE(fs::is_empty(work + "/DATA_NAST"));
  std::string t = slurp(work + "/prevod.log");
  EXPECT_NE(t.find("[zpráva (informace)] Nahrání dat nebylo provedeno."), std::string::npos) << t;
  EXPECT_NE(t.find("konec: zrušeno"), std::string::npos);
  EXPECT_EQ(t.find("== 1 "), std::string::npos);  // no transfer step ran
}

TEST_F(StartupTest, DialogConfirmedWithEveryBoxClearedStillSavesAndConverts) {
  ym::StartOptions o;
  o.work_dir = work;
  o.first_period = 201502;  // a proposal the dialog shows and keeps
  ui::ScriptedUi ui;
  ui.on_form("Převedení dat", [](ui::FormDriver& d) {
    for (const char* box : {"Číselníky", "Pokladna", "Banka", "Faktury", "Nejdříve opravit struktury"})
      EXPECT_TRUE(d.check(box, false)) << box;
    EXPECT_TRUE(d.click("Převést"));
  });
  ym::Report rep;
  EXPECT_EQ(ym::run_transfer(ui, o, &rep), ym::kExitDone) << rep.text();
  EXPECT_TRUE(ui.unused().empty());
  EXPECT_TRUE(fs::exists(work + "/ICESTY.CFG"));
  EXPECT_EQ(setting(rep, "volba"), "1");
  EXPECT_EQ(setting(rep, "nobdobi"), "201502");
  EXPECT_EQ(setting(rep, "iq_cis"), ".F.");
  EXPECT_EQ(setting(rep, "iq_struktury"), ".F.");
  std::string t = rep.text();
  EXPECT_NE(t.find("== 7 převod bankovních účtů"), std::string::npos);
  EXPECT_EQ(t.find("vynecháno", t.find("== 7 převod bankovních účtů")), std::string::npos);
}

// A new year that a transfer was carried into: the window asks, naming the
// earlier run; No ends the run as "Konec" does, Yes carries again.
TEST_F(StartupTest, TheWindowAsksBeforeCarryingAgain) {
  std::ofstream(work + "/prevod.inf") << "yearmove transfer 1\nwhen\t02.01.2015 08:30:00\nold_data\tc:\\stary\\\n";
  for (int answer : {ui::kNo, ui::kYes}) {
    SCOPED_TRACE(answer);
    ym::StartOptions o;
    o.work_dir = work;
    ui::ScriptedUi ui;
    ui.on_form("Převedení dat", [](ui::FormDriver& d) {
      for (const char* box : {"Číselníky", "Pokladna", "Banka", "Faktury", "Nejdříve opravit struktury"})
        d.check(box, false);
      d.click("Převést");
    });
    ui.answer("Převod do tohoto roku už proběhl dne 02.01.2015 08:30:00 (z c:\\stary\\).", answer);
    ym::Report rep;
    int st = ym::run_transfer(ui, o, &rep);
    EXPECT_TRUE(ui.unused().empty());
    if (answer == ui::kNo) {
      EXPECT_EQ(st, ym::kExitCancelled) << rep.text();
      EXPECT_NE(rep.text().find(ym::kNotLoaded), std::string::npos);
      EXPECT_FALSE(fs::exists(work + "/ICESTY.CFG"));
    } else {
      EXPECT_EQ(st, ym::kExitDone) << rep.text();
    }
  }
}

TEST_F(StartupTest, SettingsAlreadyInTheNewFolderAreNotCarried) {
  touch_table(work + "/DATA_NAST/uzivatel.dbf");  // found without regard to case
  touch_table(work + "/DATA_NAST/PRG_NAST.DBF");
  ym::StartOptions o = quiet();
  o.off.clear();  // what the dialog said does not matter
  // Only the start-up's outcome is looked at here; the later steps run on
  // an empty installation and may end early.
  ym::Report rep;
  ui::ScriptedUi ui;
  ym::run_transfer(ui, o, &rep);
  EXPECT_EQ(setting(rep, "iq_uzivatel"), ".F.");
  EXPECT_EQ(setting(rep, "iq_prgn"), ".F.");
  EXPECT_EQ(setting(rep, "iq_firmy"), ".T.");
}

TEST_F(StartupTest, CommandLineOptionsSetTheVariables) {
  ym::StartOptions o = quiet();
  o.old_settings = "/stary/nast";
  o.old_data = "/stary/data";
  o.first_period = 201503;
  o.sets = {{"ccfcfi", "4"}, {"ccfNOVA", "X\\"}};
  ym::Report rep;
  ui::ScriptedUi ui;
  EXPECT_EQ(ym::run_transfer(ui, o, &rep), ym::kExitDone);
  EXPECT_EQ(setting(rep, "dir_s_uz"), "/stary/nast");
  EXPECT_EQ(setting(rep, "dir_s"), "/stary/data\\");
  EXPECT_EQ(setting(rep, "nobdobi"), "201503");
  EXPECT_EQ(setting(rep, "uobdobi"), "201412");
  EXPECT_EQ(setting(rep, "ccfcfi"), "4");
  EXPECT_EQ(setting(rep, "volba"), "1");
  xb::VarRegistry back;
  xb::restore_mem_file(back, work + "/ICESTY.CFG");
  EXPECT_EQ(back.get_num("ccfcfi", -1), 4);
  EXPECT_EQ(back.get_str("ccfnova"), "X\\");

  // A numeric variable given text: a wrong argument, nothing written.
  fs::remove(work + "/ICESTY.CFG");
  o.sets = {{"ccfcfi", "pět"}};
  ui::ScriptedUi ui2;
  EXPECT_EQ(ym::run_transfer(ui2, o), ym::kExitCancelled);
  EXPECT_FALSE(fs::exists(work + "/ICESTY.CFG"));
}

TEST_F(StartupTest, EarlyEnds) {
  // A working folder that cannot be made ends the run before anything else.
  { std::ofstream(work + "/DATA") << "not a folder"; }
  ui::ScriptedUi ui;
  ym::Report rep;
  EXPECT_EQ(ym::run_transfer(ui, quiet(), &rep), ym::kExitEarly);
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_NE(ui.messages()[0].find("DATA"), std::string::npos);
  EXPECT_FALSE(fs::exists(work + "/ICESTY.CFG"));
  EXPECT_NE(rep.ending().find("ended early"), std::string::npos);
  EXPECT_TRUE(fs::exists(work + "/prevod.log"));
  // A run that did not go to its end has no summary box; its report says so.
  EXPECT_TRUE(ui.events(ui::EventKind::kSummary).empty());
  EXPECT_NE(rep.text().find("\nsouhrn: Převod byl ukončen předčasně.\n  Převedeno: nic\n"), std::string::npos)
      << rep.text();

  // A missing folder to run in is a wrong argument.
  ym::StartOptions o = quiet();
  o.work_dir = root + "/nikde";
  ui::ScriptedUi ui2;
  EXPECT_EQ(ym::run_transfer(ui2, o), ym::kExitCancelled);
}

// A dry run copies the working folder only: a new-year folder outside it
// would be written for real, so the run refuses.
TEST_F(StartupTest, DryRunRefusesANewYearFolderOutsideTheWorkingFolder) {
  fs::create_directories(root + "/jinde");
  ym::StartOptions o = quiet();
  o.dry_run = true;
  o.sets = {{"ccfcis", root + "/jinde/"}};
  ui::ScriptedUi ui;
  ym::Report rep;
  EXPECT_EQ(ym::run_transfer(ui, o, &rep), ym::kExitEarly);
  ASSERT_FALSE(ui.messages().empty());
  EXPECT_EQ(ui.messages()[0].rfind("Zkušební převod nelze provést: složka " + root + "/jinde/ (dir_n)", 0), 0u)
      << ui.messages()[0];
  EXPECT_TRUE(fs::is_empty(root + "/jinde"));
  EXPECT_FALSE(fs::exists(work + "/ICESTY.CFG"));
  EXPECT_EQ(rep.ending().rfind("ended early, refused: the dry run", 0), 0u) << rep.ending();
  fs::remove_all(fs::path(rep.summary_log()).parent_path().parent_path());
}

TEST_F(StartupTest, FailedWriteOfIcestyEndsTheRunAndKeepsTheOldFile) {
  xb::VarRegistry old;
  old.set("ccfcis", xb::Value::Char("STARA\\"));
  xb::save_mem_file(old, work + "/ICESTY.CFG");
  std::string before = slurp(work + "/ICESTY.CFG");
  ui::ScriptedUi ui;
  ym::Report rep;
  // The working folder's lock is there from an earlier run; its two writes
  // (who holds it, since when) come first.
  std::ofstream(work + "/prevod.lck").put('\n');
  xb::io::inject_fault(3, xb::io::Fault::DiskFull);
  int st = ym::run_transfer(ui, quiet(), &rep);
  xb::io::clear_fault();
  EXPECT_EQ(st, ym::kExitEarly);
  EXPECT_EQ(slurp(work + "/ICESTY.CFG"), before);
  EXPECT_NE(rep.ending().find("ended early by error"), std::string::npos) << rep.text();
  ASSERT_FALSE(ui.messages().empty());
  EXPECT_NE(ui.messages().back().find("Převod byl ukončen chybou"), std::string::npos);
  EXPECT_EQ(rep.text().find("== 1 "), std::string::npos);
  EXPECT_TRUE(fs::exists(work + "/prevod.log"));
}

// The whole line with every step on, over a previous year whose tables are
// all there and empty: every stage runs and the run goes to its end.
TEST_F(StartupTest, WholeRunOverAnEmptyPreviousYear) {
  std::string old = root + "/qb_soft/jx2014v9/";
  for (const soubory::CatalogueEntry& e : soubory::catalogue()) {
    if (e.loc == soubory::Location::PracFixed) continue;
    std::string rel = soubory::table_path(e, "data\\", "data_nast\\", "data_nast\\UZIVATEL", 0);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    std::string path = old + rel;
    fs::create_directories(fs::path(path).parent_path());
    if (!fs::exists(path + ".dbf")) xb::create_table(path + ".dbf", soubory::table_structure(*e.set));
  }
  ym::StartOptions o;
  o.work_dir = work;
  o.batch = true;
  o.window_title = "Firma 2015";
  ui::ScriptedUi ui(ui::ScriptedUi::Policy{true, false, nullptr});  // as --batch answers
  ym::Report rep;
  int st = ym::run_transfer(ui, o, &rep);
  std::string t = rep.text();
  EXPECT_EQ(st, ym::kExitDone) << t;
  EXPECT_EQ(setting(rep, "dir_s"), "c:\\qb_soft\\jx2014v9\\data\\");
  size_t at = 0;
  for (const char* stage : {"== spuštění", "== 1 ", "== 2 ", "== 3 ", "== 4 ", "== 5 ", "== 6 faktury",
                            "== 6 opisy faktur", "== 7 "}) {
    size_t p = t.find(stage, at);
    EXPECT_NE(p, std::string::npos) << stage << "\n" << t;
    if (p != std::string::npos) at = p;
  }
  EXPECT_EQ(t.find("vynecháno"), std::string::npos);
  // The window-title question took the option's answer.
  int titles = 0;
  for (const ui::Event& e : ui.events(ui::EventKind::kInput))
    if (e.text == ym::kWindowTitlePrompt) {
      ++titles;
      EXPECT_EQ(e.reply, "Firma 2015");
    }
  EXPECT_EQ(titles, 1);

  // The new year's document tables open in a second engine.
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  for (const char* table : {"POKLADNA", "PLATBY", "FAKTURY", "HLAKNIF"}) {
    std::string path = xb::paths::native_path(work + "/DATA/" + table + ".DBF");
    std::string cmd = "/usr/bin/python3 -c \"import dbf,sys; t=dbf.Table(sys.argv[1]); t.open(); "
                      "sys.exit(0 if len(t) == 0 else 3)\" '" + path + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << table;
  }
}

TEST(ReportingUi, RecordsEveryBoxAndAnswersTheWindowTitle) {
  ym::Report rep;
  ui::ScriptedUi inner;
  inner.answer("Opravdu", ui::kNo);
  ym::ReportingUi r(inner, rep, std::string("Firma 2015"));
  EXPECT_EQ(r.message_box("Opravdu převést?", ui::kBoxYesNo | ui::kIconQuestion, "QB"), ui::kNo);
  r.message_box("Hotovo.\nDalší řádek", ui::kBoxOk, "QB");
  r.wait_window("Kopíruji FIRMY", ui::Wait::NoWait());
  r.wait_window("Kopíruji FIRMY", ui::Wait::NoWait());
  EXPECT_EQ(r.input_box("Název okna:", "OK", "QB-FIDAR 2015"), "Firma 2015");
  EXPECT_EQ(r.input_box("Jiná otázka", "OK", "návrh"), "návrh");
  std::string t = rep.text();
  EXPECT_NE(t.find("[zpráva (otázka)] Opravdu převést?\n    -> Ne\n"), std::string::npos) << t;
  EXPECT_NE(t.find("[zpráva] Hotovo.\n    Další řádek\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("Kopíruji FIRMY"), t.rfind("Kopíruji FIRMY"));  // a repeat is one line
  EXPECT_NE(t.find("[vstup] Název okna:\n    -> Firma 2015"), std::string::npos) << t;

  // Without the option the proposal stands.
  ui::ScriptedUi inner2;
  ym::ReportingUi r2(inner2, rep);
  EXPECT_EQ(r2.input_box("Název okna:", "OK", "QB-FIDAR 2015"), "QB-FIDAR 2015");
}

TEST(Report, TextInTheRunsLanguageAndCrashSafeWrite) {
  ym::Report rep;
  rep.header("yearmove: převod roku 2014 -> 2015");
  rep.header(ym::Say("režim: %1", {"dialog v konzoli"}));
  rep.setting("nobdobi", "201501");
  rep.setting("dir_s", "A\\");
  rep.setting("dir_s", "B\\");  // recorded again: the last value stands
  rep.stage("4 pokladní doklady");
  rep.step(std::string("POKLADNA"));
  rep.table(std::string("POKLADNA"), 10, 7, 3);
  rep.count(ym::Say("řádky zaúčtování propojené (%1)", {"v pokladně"}), 12);
  rep.note(ym::Say("vynecháno (%1 vypnuto)", {std::string("iq_bank")}));
  rep.message("zpráva (stop)", std::string("Soubor nelze otevřít.\nDalší řádek"));
  rep.rewritten("DATA\\POKLADNA.DBF");
  rep.rewritten("DATA\\POKLADNA.DBF");
  rep.end(ym::Say("%1; nový rok byl vrácen do stavu před převodem", {ym::Say("předčasně ukončeno v kroku %1", {"4 pokladní doklady"})}));
  // Czech unless the run says otherwise.
  std::string t = rep.text();
  EXPECT_EQ(t,
            "yearmove: převod roku 2014 -> 2015\n"
            "režim: dialog v konzoli\n"
            "\n"
            "nastavení:\n"
            "  nobdobi = 201501\n"
            "  dir_s = B\\\n"
            "\n"
            "== 4 pokladní doklady\n"
            "  -- POKLADNA\n"
            "  POKLADNA: přečteno 10, převedeno 7, vyřazeno 3\n"
            "  řádky zaúčtování propojené (v pokladně): 12\n"
            "  vynecháno (iq_bank vypnuto)\n"
            "  [zpráva (stop)] Soubor nelze otevřít.\n"
            "    Další řádek\n"
            "\n"
            "přepsáno: DATA\\POKLADNA.DBF\n"
            "konec: předčasně ukončeno v kroku 4 pokladní doklady; nový rok byl vrácen do stavu před převodem\n");
  // The same report in English; what the operator was shown stays as shown.
  rep.language(2);
  EXPECT_EQ(rep.text(),
            "yearmove: year transfer 2014 -> 2015\n"
            "mode: dialog on the console\n"
            "\n"
            "Settings:\n"
            "  nobdobi = 201501\n"
            "  dir_s = B\\\n"
            "\n"
            "== 4 cash documents\n"
            "  -- POKLADNA\n"
            "  POKLADNA: 10 read, 7 carried, 3 dropped\n"
            "  journal lines linked (cash): 12\n"
            "  skipped (iq_bank off)\n"
            "  [message (stop)] Soubor nelze otevřít.\n"
            "    Další řádek\n"
            "\n"
            "rewritten: DATA\\POKLADNA.DBF\n"
            "end: ended early in the step 4 cash documents; the new year was put back as it was before the run\n");
  // German through the same table; sest_en asks for English whatever the language.
  rep.language(1);
  EXPECT_NE(rep.text().find("\n  POKLADNA: 10 gelesen, 7 übertragen, 3 verworfen\n"), std::string::npos) << rep.text();
  rep.language(0, true);
  EXPECT_NE(rep.text().find("\nend: ended early in the step 4 cash documents;"), std::string::npos);
  EXPECT_TRUE(rep.untranslated().empty());
  // The JSON report keeps English machine texts, the shown text beside them.
  rep.language(0);
  EXPECT_EQ(rep.ending(), "ended early in the step 4 cash documents; the new year was put back as it was before the run");
  std::string j = rep.json(1);
  EXPECT_NE(j.find("{\"count\": \"journal lines linked (cash)\", \"n\": 12, "
                   "\"text\": \"řádky zaúčtování propojené (v pokladně)\"}"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("\"outcome\": \"ended early\""), std::string::npos) << j;
  EXPECT_NE(j.find("{\"name\": \"4 cash documents\", \"text\": \"4 pokladní doklady\""), std::string::npos) << j;
  // A key the table lacks stands as it is, and is named.
  rep.note("text, který tabulka nezná");
  EXPECT_EQ(rep.untranslated(), std::vector<std::string>{"text, který tabulka nezná"});
  t = rep.text();
  char tmpl[] = "/tmp/ymrepXXXXXX";
  std::string dir = mkdtemp(tmpl);
  rep.write(dir + "/prevod.log");
  EXPECT_EQ(slurp(dir + "/prevod.log"), t);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

// The table of steps: each title is its Czech name in English through the
// text table, each switch has one option and one box of the dialog, and the
// usage text names every option.
TEST(Steps, OneRowEach) {
  std::set<std::string> options, boxes;
  for (const ym::Step& s : ym::steps()) {
    SCOPED_TRACE(s.title);
    EXPECT_EQ(ym::Say(s.name).en(), s.title);
    ASSERT_TRUE(s.run);
    EXPECT_EQ(s.option != nullptr, s.box != nullptr);
    if (!s.option) continue;
    EXPECT_TRUE(options.insert(s.option).second);
    EXPECT_TRUE(boxes.insert(s.box).second);
    EXPECT_EQ(ym::step_of_option(s.option), &s);
    EXPECT_NE(ym::transfer_usage().find(std::string("  ") + s.option + " "), std::string::npos);
  }
  EXPECT_EQ(ym::step_flags().size(), options.size());
  EXPECT_EQ(ym::step_of_option("--no-such-step"), nullptr);
  // A flag shared by two steps turns both off: the usage text says so.
  EXPECT_NE(ym::transfer_usage().find("6 invoices, nor 6 invoice copies (iq_fa)"), std::string::npos)
      << ym::transfer_usage();
}

TEST(TransferArgs, Parsing) {
  ym::TransferArgs a;
  std::string err;
  ASSERT_TRUE(ym::parse_transfer_args(
      {"--batch", "--old-settings", "c:\\x\\data_nast", "--old-data=c:\\x\\data", "--first-period", "201502",
       "--no-cis", "--no-pokl", "--no-bank", "--no-fa", "--no-struktury", "--set", "ccfcis=D\\", "--set=CCFCFI=1",
       "--window-title", "Moje firma", "-C", "/tmp/w", "--ui=console"},
      &a, &err))
      << err;
  EXPECT_TRUE(a.opt.batch);
  EXPECT_EQ(a.opt.old_settings.value_or(""), "c:\\x\\data_nast");
  EXPECT_EQ(a.opt.old_data.value_or(""), "c:\\x\\data");
  EXPECT_EQ(a.opt.first_period.value_or(0), 201502);
  EXPECT_EQ(a.opt.off, (std::vector<std::string>{"iq_cis", "iq_pokl", "iq_bank", "iq_fa", "iq_struktury"}));
  ASSERT_EQ(a.opt.sets.size(), 2u);
  EXPECT_EQ(a.opt.sets[0], (std::pair<std::string, std::string>{"ccfcis", "D\\"}));
  EXPECT_EQ(a.opt.sets[1], (std::pair<std::string, std::string>{"CCFCFI", "1"}));
  EXPECT_EQ(a.opt.window_title.value_or(""), "Moje firma");
  EXPECT_EQ(a.opt.work_dir, "/tmp/w");
  EXPECT_EQ(a.ui_flag, "console");
  ym::TransferArgs j;
  ASSERT_TRUE(ym::parse_transfer_args({"--batch", "--json-report=out/prevod.json"}, &j, &err)) << err;
  EXPECT_EQ(j.opt.json_report, "out/prevod.json");
  for (auto [word, lang] : {std::pair{"cs", 0}, {"de", 1}, {"en", 2}}) {
    ym::TransferArgs l;
    ASSERT_TRUE(ym::parse_transfer_args({"--lang", word}, &l, &err)) << err;
    EXPECT_EQ(l.opt.lang, lang) << word;
  }

  const std::vector<std::vector<std::string>> bad = {
      {"--first-period", "2015"},     {"--first-period", "201513"}, {"--first-period", "20150a"},
      {"--set", "nobdobi=201502"},    {"--set", "ccfcis"},          {"--set", "ccfmocdlouhy=1"},
      {"--old-data"},                 {"--ui=gtk"},                 {"--bogus"},
      {"transfer"},                   {"-C", ""},                   {"--json-report"},
      {"--all-companies"},            {"--batch", "--all-companies", "--dry-run"},
      {"--lang", "sk"},
  };
  for (auto& args : bad) {
    ym::TransferArgs b;
    EXPECT_FALSE(ym::parse_transfer_args(args, &b, &err)) << args[0];
    EXPECT_FALSE(err.empty());
  }
}

// The program itself: exit statuses, messages and the report on stdout.
TEST_F(StartupTest, BatchCommand) {
  std::string exe = std::string(YM_BIN_DIR) + "/yearmove";
  if (!fs::exists(exe)) GTEST_SKIP() << "yearmove not built";
  auto run = [&](const std::string& args, std::string* out) {
    std::string cmd = exe + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  std::string out;
  EXPECT_EQ(run("--help", &out), 0);
  for (const char* opt : {"--batch", "--old-settings", "--old-data", "--first-period", "--no-cis", "--no-pokl",
                          "--no-bank", "--no-fa", "--no-struktury", "--set", "--window-title", "-C", "--drive",
                          "--ui=", "dump", "repair"})
    EXPECT_NE(out.find(opt), std::string::npos) << opt;
  EXPECT_EQ(run("--batch --first-period 13", &out), 2);
  EXPECT_EQ(run("--batch -C " + work + " --drive C=" + root +
                    " --no-cis --no-pokl --no-bank --no-fa --no-struktury --set ccfcfi=x",
                &out),
            2);
  EXPECT_NE(out.find("message (stop)"), std::string::npos) << out;
  EXPECT_EQ(run("--batch -C " + work + " --drive C=" + root + " --no-cis --no-pokl --no-bank --no-fa --no-struktury",
                &out),
            0)
      << out;
  EXPECT_NE(out.find("konec: dokončeno"), std::string::npos) << out;
  EXPECT_NE(out.find("pracovní složka: " + fs::canonical(work).string()), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(work + "/ICESTY.CFG"));
  EXPECT_EQ(slurp(work + "/prevod.log"), out.substr(out.find("yearmove: převod roku")));
  // The same run in English, as --lang asks.
  EXPECT_EQ(run("--batch --again --lang en -C " + work + " --drive C=" + root +
                    " --no-cis --no-pokl --no-bank --no-fa --no-struktury",
                &out),
            0)
      << out;
  EXPECT_NE(out.find("\nmode: batch (no dialog)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("end: done"), std::string::npos) << out;
  EXPECT_EQ(slurp(work + "/prevod.log"), out.substr(out.find("yearmove: year transfer")));
}

}  // namespace
