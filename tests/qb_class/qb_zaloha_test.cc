// The operator's backups: zip_zaloha over one archive, zuloz and zobnov over
// volumes with their dialog FM_ZALOHA and progress window FM_ZALP, driven
// through the scripted UI.
#include "qb_class/qb_zaloha.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/memvars.h"
#include "engine/paths.h"
#include "qb_class/qb_get.h"
#include "tests/qb_class/qb_env_util.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using qb_class::FmZalp;
using qb_class::zip_zaloha;

// Reads in binary mode so that the bytes compare exactly. A file that cannot be opened gives an
// empty string, just as an empty file does.
std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
// Creates the parent folders first and replaces a file that is already there.
void spit(const std::string& p, const std::string& b) {
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << b;
}
// Maps name to content for the regular files directly in dir. Subfolders and names beginning with
// a dot are left out, and a folder that does not exist gives an empty map instead of an exception.
Files folder(const std::string& dir) {
  Files out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.')
      out[e.path().filename().string()] = slurp(e.path().string());
  return out;
}
// Adds to the folder without clearing it, so a test that needs an exact content has to remove the
// folder first.
void make(const std::string& dir, const Files& files) {
  fs::create_directories(dir);
  for (auto& [n, b] : files) spit(dir + "/" + n, b);
}
// Bytes that deflate does not shrink much, so that volumes fill up.
std::string noise(size_t n, unsigned seed) {
  // A fixed seed gives the same bytes in every run, so volume counts and comparisons stay stable.
  // Different seeds keep the files apart, so that swapped contents would show.
  std::mt19937 r(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(r());
  return s;
}

struct Env : qbtest::QbEnv {
  Env() : qbtest::QbEnv("zal") {}
  std::vector<std::string> texts() const { return ui.messages(); }
  // Looks for the part in any message shown so far, not just the last one.
  bool said(const std::string& part) const {
    for (const std::string& m : ui.messages())
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
};

// ---- zip_zaloha -------------------------------------------------------------

TEST(ZipZaloha, KindsAreMeasuredInUnitsOfAThousandBytesRoundedUp) {
  EXPECT_EQ(zip_zaloha::units({}), 0);
  EXPECT_EQ(zip_zaloha::units({0}), 0);
  EXPECT_EQ(zip_zaloha::units({1}), 1);
  EXPECT_EQ(zip_zaloha::units({1000}), 1);
  EXPECT_EQ(zip_zaloha::units({1001}), 2);
  // Rounding is done per file and then added up: 1 + 1 + 2 = 4, whereas the total of 2002 bytes
  // rounded once would give 3.
  EXPECT_EQ(zip_zaloha::units({1, 1000, 1001}), 4);

  Env env;
  // A.DBF counts 2 units and b.dbf 1, which makes 3 for the first mask, and A.CDX counts 2, so the
  // total is 5. The masks ignore letter case, and the file beginning with a dot is not counted, or
  // the first mask would give 4.
  make(env.path("DATA"), {{"A.DBF", std::string(1001, 'a')}, {"b.dbf", "x"}, {"A.CDX", std::string(2000, 'c')},
                          {".skryty.dbf", "hidden"}});
  zip_zaloha z(env.qb());
  z.cesta_data = "DATA";
  z.pridej_typ("*.DBF");
  z.pridej_typ("*.NIC");  // matches nothing: not listed
  z.pridej_typ("*.cdx");
  ASSERT_EQ(z.pocet_typu, 2);
  EXPECT_EQ(z.pole_hvezd[0].maska, "*.DBF");
  EXPECT_EQ(z.pole_hvezd[0].kb, 3);
  EXPECT_EQ(z.pole_hvezd[1].kb, 2);
  EXPECT_EQ(z.pocet_kb, 5);
}

TEST(ZipZaloha, BackupShowsBytesDoneAndRestoresBareNamesIntoAnotherFolder) {
  Env env;
  Files data = {{"A.DBF", noise(10000, 1)}, {"B.FPT", noise(80000, 2)}, {"C.CDX", noise(10000, 3)}};
  make(env.path("DATA"), data);
  zip_zaloha z(env.qb());
  z.cesta_data = "DATA\\";
  z.nazev_souboru = "ZAL\\zaloha.zip";
  // The folder of the archive has to exist beforehand, since a backup into a folder that is not
  // there fails, as the NENI test shows.
  fs::create_directories(env.path("ZAL"));
  for (const char* m : {"*.DBF", "*.FPT", "*.CDX"}) z.pridej_typ(m);
  ASSERT_TRUE(z.vytvor_zalohu());
  auto ps = env.ui.events(ui::EventKind::kProgress);
  ASSERT_FALSE(ps.empty());
  EXPECT_EQ(env.ui.events(ui::EventKind::kProgressBegin)[0].caption, "Zálohování dat");
  // The percentage may stand still between two reports but must not fall, and it has to end at
  // exactly 100.
  for (size_t i = 1; i < ps.size(); ++i) EXPECT_GE(ps[i].percent, ps[i - 1].percent);
  EXPECT_EQ(ps.back().percent, 100);
  EXPECT_EQ(ps.back().text, "Dokončení ... ");
  EXPECT_EQ(ps.front().text, "Zálohování dat - soubory typu *.DBF");
  EXPECT_NE(std::find_if(ps.begin(), ps.end(), [](auto& e) { return e.text.find("*.FPT") != std::string::npos; }),
            ps.end());
  EXPECT_FALSE(env.ui.progress_active());

  // Into a relative folder: below the working folder, every file directly in it.
  zip_zaloha r(env.qb());
  r.nazev_souboru = "ZAL\\zaloha.zip";
  r.cesta_data = "JINDE";
  ASSERT_TRUE(r.obnov_ze_zalohy());
  EXPECT_EQ(folder(env.path("JINDE")), data);
  EXPECT_TRUE(env.said("Rozbalení dat bylo dokončeno."));
  EXPECT_EQ(env.ui.last(ui::EventKind::kMessage)->caption, "Obnovení ze zálohy");
  EXPECT_EQ(env.ui.last(ui::EventKind::kMessage)->type, ui::kIconInformation);
  EXPECT_NE(env.ui.last(ui::EventKind::kProgress)->text.find("Rozbaluji soubor: "), std::string::npos);

  // With a drive letter: used as it stands (through the drive map).
  std::string drive = env.path("DRIVE_X");
  fs::create_directories(drive);
  // The drive map outlives the objects of this test, so it is reset at the end to keep X: from
  // reaching later tests.
  xb::paths::set_drive('X', drive);
  r.cesta_data = "X:\\obnova";
  ASSERT_TRUE(r.obnov_ze_zalohy());
  EXPECT_EQ(folder(drive + "/obnova"), data);
  xb::paths::reset_drives();
}

TEST(ZipZaloha, AnArchiveThatCannotBeCreatedIsToldTwiceAndNothingIsWritten) {
  Env env;
  make(env.path("DATA"), {{"A.DBF", "rows"}});
  zip_zaloha z(env.qb());
  z.cesta_data = "DATA";
  z.nazev_souboru = "NENI\\zaloha.zip";  // no such folder
  z.pridej_typ("*.DBF");
  EXPECT_FALSE(z.vytvor_zalohu());
  auto ms = env.ui.events(ui::EventKind::kMessage);
  ASSERT_EQ(ms.size(), 2u);
  // rfind with position 0 checks that the text begins with this part. The first message names the
  // file, the second tells that the backup as a whole failed.
  EXPECT_EQ(ms[0].text.rfind("Nepodařilo se vytvořit soubor ", 0), 0u);
  EXPECT_NE(ms[0].text.find(".\rZáloha dat nebude provedena."), std::string::npos);
  EXPECT_EQ(ms[1].text, "Chyba při komprimaci - záloha nebyla vytvořena !");
  for (auto& m : ms) {
    EXPECT_EQ(m.caption, "Uložení dat do zálohy");
    EXPECT_EQ(m.type, ui::kIconStop);
  }
  EXPECT_FALSE(env.ui.progress_active());
  EXPECT_FALSE(fs::exists(env.path("NENI")));
}

TEST(ZipZaloha, ADamagedArchiveIsToldAndLeavesTheFolderAlone) {
  Env env;
  make(env.path("DATA"), {{"A.DBF", "old"}});
  // The file starts with the signature of a zip entry but has no readable entry or directory
  // behind it, so checking the first bytes alone would not reveal the damage.
  spit(env.path("zaloha.zip"), "PK\x03\x04 not really an archive");
  zip_zaloha r(env.qb());
  r.nazev_souboru = "zaloha.zip";
  r.cesta_data = "DATA";
  EXPECT_FALSE(r.obnov_ze_zalohy());
  EXPECT_EQ(env.ui.last(ui::EventKind::kMessage)->text, "Data nebyla obnovena ze zálohy !!!");
  EXPECT_EQ(env.ui.last(ui::EventKind::kMessage)->type, ui::kIconExclamation);
  EXPECT_EQ(folder(env.path("DATA")), (Files{{"A.DBF", "old"}}));
  EXPECT_NE(env.log().find("damaged"), std::string::npos);
}

TEST(ZipZaloha, ARestoreOverAnOpenTableNamesIt) {
  Env env;
  fs::create_directories(env.path("DATA"));
  xb::create_table(env.path("DATA/FIRMY.DBF"), {{"NAZEV", 'C', 20, 0}});
  zip_zaloha z(env.qb());
  z.cesta_data = "DATA";
  z.nazev_souboru = "z.zip";
  // Limits the wait for the open table to 50 ms, so that the refused restore does not slow the
  // test down.
  z.options.lock_timeout_ms = 50;
  z.pridej_typ("*.dbf");
  ASSERT_TRUE(z.vytvor_zalohu());
  // Opened only after the backup is written, and kept open to the end of the test so that the
  // restore runs into it. The message naming the file comes just before the general one.
  auto open = xb::Table::open(env.path("DATA/FIRMY.DBF"), {});
  EXPECT_FALSE(z.obnov_ze_zalohy());
  auto ms = env.texts();
  ASSERT_GE(ms.size(), 2u);
  EXPECT_EQ(ms[ms.size() - 2], "Soubor FIRMY.DBF je otevřen, data ze zálohy nelze obnovit.");
  EXPECT_EQ(ms.back(), "Data nebyla obnovena ze zálohy !!!");
}

// ---- FM_ZALOHA --------------------------------------------------------------

TEST(FmZaloha, ConfirmCancelAndThePicker) {
  Env env;
  struct Case {
    // Each case scripts one way through the dialog and lists the three results. dotaz becomes A on
    // confirm and K on cancel, and stays a blank after the close box. A floppy gives its drive
    // letter and no folder; the chosen path gives C: and the folder text.
    const char* what;
    std::function<void(ui::FormDriver&)> act;
    std::string dotaz, zaldisk, zaldir;
  };
  std::string picked = env.path("JINAM") + "/";
  fs::create_directories(picked);
  const Case cases[] = {
      {"confirm the folder", [](ui::FormDriver& d) { d.click("O K"); }, "A", "C:", "zal\\"},
      {"floppy A", [](ui::FormDriver& d) { d.choose("ogCil", "Disketa A:"); d.click("O K"); }, "A", "A:", ""},
      {"floppy B", [](ui::FormDriver& d) { d.choose("ogCil", "Disketa B:"); d.click("O K"); }, "A", "B:", ""},
      {"cancel", [](ui::FormDriver& d) { d.click("K O N E C"); }, "K", "", ""},
      {"close box", [](ui::FormDriver& d) { d.close_box(); }, " ", "", ""},
      {"picker cancelled keeps the folder",
       [](ui::FormDriver& d) { d.choose("ogCil", "Disketa A:"); d.click("bt_cesta"); d.click("O K"); }, "A", "C:",
       "zal\\"},
      {"picked folder", [](ui::FormDriver& d) { d.dbl_click("txtCesta"); d.click("O K"); }, "A", "C:",
       qb_class::folder_text(picked)},
  };
  for (const Case& c : cases) {
    ui::ScriptedUi u;
    qb_class::App app(u, env.dir);
    // Only this case scripts an answer for the folder picker; elsewhere the picker counts as
    // cancelled. Pressing bt_cesta switches from the floppy back to the folder even then, which is
    // why that case still ends with C: and zal. The text is wrapped in std::string because
    // comparing the bare pointers would not compare the characters.
    if (std::string(c.what) == "picked folder") u.answer_folder("", picked);
    u.on_form("", c.act);
    qb_class::FmZaloha dlg(app.qb(), false, "zal\\");
    dlg.show();
    EXPECT_EQ(dlg.dotaz, c.dotaz) << c.what;
    EXPECT_EQ(dlg.zaldisk, c.zaldisk) << c.what;
    EXPECT_EQ(dlg.zaldir, c.zaldir) << c.what;
  }
}

TEST(FmZaloha, TextsAndTheRedRestore) {
  Env env;
  // The second argument chooses between backup and restore: with true the dialog gets the restore
  // title and the red background.
  qb_class::FmZaloha b(env.qb(), false, "zal\\"), r(env.qb(), true, "zal\\");
  EXPECT_EQ(b.form().find("lblNadpis")->caption, "Uložení datových souborů do zálohy");
  EXPECT_EQ(r.form().find("lblNadpis")->caption, "Obnovení datových souborů ze zálohy");
  EXPECT_FALSE(b.red_background());
  ASSERT_TRUE(r.red_background());
  EXPECT_EQ(r.background().r, 192);
  EXPECT_EQ(r.background().g, 0);
  EXPECT_EQ(b.form().caption, env.qb().fmtext);
  EXPECT_EQ(b.form().find("txtCesta")->tooltip, "Cesta se zálohou");
  EXPECT_TRUE(b.form().find("txtCesta")->read_only);
  EXPECT_EQ(b.form().find("bt_cesta")->tooltip, "Vyhledat složku se zálohou.");
  EXPECT_EQ(b.form().find("cmdOK")->caption, "O K");
  EXPECT_EQ(b.form().find("cmdOK")->tooltip, "Potvrdit volbu.");
  EXPECT_EQ(b.form().find("cmdKonec")->caption, "K O N E C");
  EXPECT_EQ(b.form().find("ogCil")->items,
            (std::vector<std::string>{"Disketa A:", "Disketa B:", "Na zvolené cestě:"}));
  // Index 2 is the third item, the folder. It is preselected, so confirming without a choice gives
  // C: and the folder in the test above.
  EXPECT_EQ(b.form().find("ogCil")->combo_index(), 2);
}

// ---- FM_ZALP -----------------------------------------------------------------

TEST(FmZalp, TheProgressReceiver) {
  Env env;
  FmZalp z(env.qb());
  // The total has to be set before the first report, because the percentage is taken from it: 906
  // of 2000 bytes gives 45.3.
  z.pocbytu = 2000;
  struct Case {
    const char* fout;
    uint64_t done;
    int poc_cab;
    const char* proc;
  };
  // The volume number is the digits after the last underscore, with or without an extension. The
  // path with a_b has an earlier underscore that must not be taken for it, and ZAL_7 has no
  // extension to stop at.
  const Case cases[] = {
      {"c:\\zal\\ZAL_1.CAB", 0, 1, "   0.0%"},
      {"c:\\zal\\ZAL_12.CAB", 906, 12, "  45.3%"},
      {"/tmp/a_b/ZAL_123.CAB", 2000, 123, " 100.0%"},
      {"ZAL_7", 1000, 7, "  50.0%"},
  };
  z.show();
  for (const Case& c : cases) {
    z.zzqpck(c.fout, "FAKTURY.DBF", c.done, c.done, 0);
    EXPECT_EQ(z.poc_cab, c.poc_cab) << c.fout;
    // The number is padded to six characters before the percent sign, and fifteen blanks follow,
    // so the text keeps one length from 0.0 to 100.0.
    EXPECT_EQ(z.q_proc, std::string(c.proc) + std::string(15, ' ')) << c.fout;
    EXPECT_EQ(z.q_fout, c.fout);
    EXPECT_EQ(z.q_fin, "FAKTURY.DBF");
  }
  EXPECT_NE(env.ui.last(ui::EventKind::kProgress)->text.find("Zálohovaný soubor: FAKTURY.DBF"), std::string::npos);
  // The last case reported 1000 of 2000 bytes, hence 50.
  EXPECT_EQ(env.ui.last(ui::EventKind::kProgress)->percent, 50);
  z.release();
  EXPECT_FALSE(env.ui.progress_active());
  // A total of zero counts as finished and gives 100.0 instead of a division by zero.
  EXPECT_EQ(FmZalp::proc_text(1, 0), " 100.0%" + std::string(15, ' '));
  // The handler is there and returns false, so the close box does not end the progress window.
  EXPECT_TRUE(z.form().on_close_box && !z.form().on_close_box());
}

// ---- zuloz / zobnov ------------------------------------------------------------

void confirm(ui::ScriptedUi& u) {
  u.on_form("", [](ui::FormDriver& d) { d.click("O K"); });
}

TEST(Zuloz, NotConfirmedDoesNothing) {
  Env env;
  make(env.path("DATA"), {{"A.DBF", "rows"}});
  // No form is scripted here, so the dialog ends unconfirmed and the call returns false before
  // anything is written.
  EXPECT_FALSE(qb_class::zuloz(env.qb(), xb::Value::Char("DATA"), xb::Value::Char("")));
  EXPECT_EQ(env.texts(), std::vector<std::string>{"Záloha nebyla provedena !"});
  EXPECT_TRUE(folder(env.path("zal")).empty());
  EXPECT_FALSE(qb_class::zobnov(env.qb(), xb::Value::Char("DATA"), xb::Value::Char("")));
  EXPECT_EQ(env.texts().back(), "Data ze zálohy nebyla obnovena !");
}

TEST(Zuloz, AFolderBackupMakesOneVolumeAndTheRestoreBringsItBack) {
  Env env;
  // The names cover the kinds of file a backup takes. XDBF belongs to them although it has no dot,
  // so the ending is compared without one, while A.DB is too short to match and POZN.TXT has
  // another ending.
  Files tables = {{"FAKTURY.DBF", noise(50000, 1)}, {"FAKTURY.CDX", "tags"}, {"FAKTURY.FPT", "memo"},
                  {"S.IDX", "i"},  {"A.NDX", "n"},   {"D.DBC", "c"},  {"D.DCT", "t"}, {"D.DCX", "x"},
                  {"R.FRX", "r"},  {"R.FRT", "rt"},  {"XDBF", "no dot"}};
  Files others = {{"POZN.TXT", "not a table"}, {"A.DB", "short"}};
  Files all = tables;
  all.insert(others.begin(), others.end());
  make(env.path("DATA"), all);
  confirm(env.ui);
  // The target is passed as a number instead of a text, and the backup still goes to the folder
  // zal.
  ASSERT_TRUE(qb_class::zuloz(env.qb(), xb::Value::Char("DATA"), xb::Value::Number(0, 0)));
  EXPECT_TRUE(fs::exists(env.path("zal/ZAL_1.CAB")));
  EXPECT_FALSE(fs::exists(env.path("zal/ZAL_2.CAB")));
  EXPECT_EQ(env.texts().back(), "Počet vytvořených souborů:          1");
  Files names;
  // at() throws for a name that is not among the tables, so a stray file in the archive fails the
  // test here, and the comparison below catches a missing one. The contents are copied from
  // tables, so this step checks names only.
  for (auto& e : backup::list_zip({env.path("zal/ZAL_1.CAB")})) names[e.name] = tables.at(e.name);
  EXPECT_EQ(names, tables);
  // ZAL.CFG
  xb::VarRegistry v;
  xb::restore_mem_file(v, env.path("zal/ZAL.CFG"));
  EXPECT_EQ(v.get_num("ZAL_POC"), 1);
  EXPECT_EQ(v.get_date("ZAL_DAT"), xb::julian_from_ymd(2015, 2, 1));
  EXPECT_EQ(v.get_str("ZAL_TIM"), "09:05:07");
  EXPECT_FALSE(env.ui.progress_active());
  auto ps = env.ui.events(ui::EventKind::kProgress);
  ASSERT_FALSE(ps.empty());
  EXPECT_NE(ps.back().text.find("Zobrazení průběhu vytváření záložních souborů:"), std::string::npos);
  EXPECT_NE(ps.back().text.find("ZAL_1.CAB"), std::string::npos);

  // The restore overwrites what the backup holds and leaves the rest.
  spit(env.path("DATA/FAKTURY.DBF"), "changed");
  spit(env.path("DATA/NOVA.DBF"), "made later");
  env.ui.clear_events();
  ui::ScriptedUi& u = env.ui;
  // The question repeats the date and time read from ZAL.CFG above, so this answer fits only if
  // the restore has read that file.
  u.answer("Zaloha ze dne 01.02.2015 / 09:05:07. Obnovit data?", ui::kYes);
  confirm(u);
  xb::Value zaldat;
  ASSERT_TRUE(qb_class::zobnov(env.qb(), xb::Value::Char("DATA\\"), xb::Value::Char("zal"), &zaldat));
  EXPECT_EQ(zaldat.julian(), xb::julian_from_ymd(2015, 2, 1));
  // The changed FAKTURY.DBF is expected back with its old content. NOVA.DBF and the two files that
  // were never backed up stay as they are.
  Files expect = all;
  expect["NOVA.DBF"] = "made later";
  EXPECT_EQ(folder(env.path("DATA")), expect);
  auto q = env.ui.events(ui::EventKind::kMessage);
  ASSERT_FALSE(q.empty());
  EXPECT_EQ(q[0].type & ui::kDefaultSecond, ui::kDefaultSecond);  // No is the default
  EXPECT_EQ(env.ui.events(ui::EventKind::kWait).at(0).text, "Rozbaluji ZAL\\zal_1.cab");
}

TEST(Zobnov, NoOrAMissingDefinitionFileLeavesTheDataAlone) {
  Env env;
  make(env.path("DATA"), {{"A.DBF", "v1"}});
  confirm(env.ui);
  ASSERT_TRUE(qb_class::zuloz(env.qb(), xb::Value::Char("DATA"), xb::Value::Char("zal")));
  // Changes the table after the backup, so that an unwanted restore would show as v1.
  spit(env.path("DATA/A.DBF"), "v2");
  // Answered No (the default).
  confirm(env.ui);
  EXPECT_FALSE(qb_class::zobnov(env.qb(), xb::Value::Char("DATA"), xb::Value::Char("zal")));
  EXPECT_EQ(slurp(env.path("DATA/A.DBF")), "v2");
  // No ZAL.CFG.
  fs::remove(env.path("zal/ZAL.CFG"));
  confirm(env.ui);
  EXPECT_FALSE(qb_class::zobnov(env.qb(), xb::Value::Char("DATA"), xb::Value::Char("zal")));
  EXPECT_EQ(env.texts().back(), "Nenašel jsem definiční soubor zálohy.");
  EXPECT_EQ(slurp(env.path("DATA/A.DBF")), "v2");
}

TEST(Zuloz, OldVolumesStayUntilTheNewSetIsWritten) {
  Env env;
  make(env.path("DATA"), {{"A.DBF", "rows"}});
  make(env.path("zal"), {{"ZAL_1.CAB", "old 1"}, {"ZAL_2.CAB", "old 2"}, {"zal_3.cab", "old 3"}, {"ZAL.CFG", "old"}});
  // A table that another workstation writes: the backup is not made.
  xb::io::File other = xb::io::File::open(env.path("DATA/A.DBF"), xb::io::File::kReadWrite);
  ASSERT_TRUE(other.try_lock(xb::kLockHeaderByte + 1, 1, true));
  confirm(env.ui);
  qb_class::ZalohaHooks h;
  h.write.lock_timeout_ms = 50;
  EXPECT_FALSE(qb_class::zuloz(env.qb(), xb::Value::Char("DATA"), xb::Value::Char("zal"), h));
  EXPECT_TRUE(env.said("Soubor A.DBF nelze zálohovat"));
  EXPECT_EQ(env.texts().back(), "Chyba při komprimaci - záloha nebyla vytvořena !");
  // The refused backup has touched neither the volumes nor ZAL.CFG, so the old set can still be
  // restored.
  EXPECT_EQ(folder(env.path("zal")),
            (Files{{"ZAL_1.CAB", "old 1"}, {"ZAL_2.CAB", "old 2"}, {"zal_3.cab", "old 3"}, {"ZAL.CFG", "old"}}));
  other.close();
  // Written: one volume, the old ones beyond it gone.
  confirm(env.ui);
  ASSERT_TRUE(qb_class::zuloz(env.qb(), xb::Value::Char("DATA"), xb::Value::Char("zal"), h));
  Files now = folder(env.path("zal"));
  // The new set needs one volume, so ZAL_2.CAB and zal_3.cab are removed; the second shows that
  // letter case does not matter in finding old volumes.
  EXPECT_EQ(now.size(), 2u);
  EXPECT_TRUE(now.count("ZAL_1.CAB") && now.count("ZAL.CFG"));
}

TEST(Zuloz, FloppiesAreAskedForDiskByDisk) {
  Env env;
  std::string floppy = env.path("FLOPPY_A");
  fs::create_directories(floppy);
  // Lets a plain folder stand for drive A:, so the test needs no real disk.
  xb::paths::set_drive('A', floppy);
  // The noise hardly shrinks, so 2,500,000 bytes at 1,200,000 per volume fill two volumes and
  // leave about 100,000 bytes for a third.
  Files data = {{"VELKA.DBF", noise(2500000, 4)}, {"MALA.CDX", "x"}};
  make(env.path("DATA"), data);
  env.ui.on_form("", [](ui::FormDriver& d) {
    d.choose("ogCil", "Disketa A:");
    d.click("O K");
  });
  // The first disk offered is too small, then a good one.
  int asked = 0;
  qb_class::ZalohaHooks h;
  // The first call reports 1000 bytes free, too little for a volume, and each later call reports 1
  // GiB. This brings up the question about a new disk exactly once. The counter goes on through
  // the restores that use the same hooks.
  h.free_space = [&](const std::string&) -> int64_t { return asked++ == 0 ? 1000 : int64_t(1) << 30; };
  env.ui.answer("Soubor se nevejde na disketu! Založte novou! Pokračovat?", ui::kYes);
  ASSERT_TRUE(qb_class::zuloz(env.qb(), xb::Value::Char("DATA"), xb::Value::Char(""), h));
  // An empty list means that the scripted question was really asked, not merely prepared.
  EXPECT_EQ(env.ui.unused(), std::vector<std::string>{});
  auto msgs = env.texts();
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "Založte disketu pro soubor ZAL_1.CAB a stiskněte OK"), msgs.end());
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "Založte disketu pro soubor ZAL_3.CAB a stiskněte OK"), msgs.end());
  // Volumes of 1,200,000 bytes made in the local ZAL\, copied to the disk.
  // (the working folder's zal\ made at the start serves as ZAL\)
  EXPECT_EQ(fs::file_size(env.path("zal/ZAL_1.CAB")), backup::kFloppyVolume);
  Files disk = folder(floppy);
  EXPECT_EQ(disk.size(), 4u);  // three volumes and ZAL.CFG
  EXPECT_EQ(disk.at("ZAL_2.CAB"), slurp(env.path("zal/ZAL_2.CAB")));

  // The restore reads the disks into a folder below ZAL\ and unpacks them;
  // the set kept in ZAL\ stays as it was.
  Files local = folder(env.path("zal"));
  spit(env.path("DATA/VELKA.DBF"), "changed");
  env.ui.clear_events();
  env.ui.answer("Obsahuje 3 disket. Obnovit data?", ui::kYes);
  env.ui.on_form("", [](ui::FormDriver& d) {
    d.choose("ogCil", "Disketa A:");
    d.click("O K");
  });
  xb::Value zaldat;
  ASSERT_TRUE(qb_class::zobnov(env.qb(), xb::Value::Char("DATA"), xb::Value::Char(""), &zaldat, h));
  EXPECT_EQ(folder(env.path("DATA")), data);
  // The folder into which the disks were read is removed again after a successful restore.
  EXPECT_FALSE(fs::exists(env.path("zal/DISKETY")));
  EXPECT_EQ(folder(env.path("zal")), local);
  msgs = env.texts();
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "Založte disketu se souborem ZAL_2.CAB a stiskněte OK"), msgs.end());
  EXPECT_NE(env.ui.events(ui::EventKind::kWait).at(0).text.find("copy file "), std::string::npos);

  // A disk without its volume: asked again, declined.
  fs::remove(floppy + "/ZAL_2.CAB");
  env.ui.clear_events();
  env.ui.answer("Obsahuje 3 disket. Obnovit data?", ui::kYes);
  env.ui.answer("Založte disketu č.2 se zálohou! Pokračovat?", ui::kNo);
  env.ui.on_form("", [](ui::FormDriver& d) {
    d.choose("ogCil", "Disketa A:");
    d.click("O K");
  });
  EXPECT_FALSE(qb_class::zobnov(env.qb(), xb::Value::Char("DATA"), xb::Value::Char(""), &zaldat, h));
  EXPECT_EQ(env.texts().back(), "Záloha nebyla načtena z disket! Nelze obnovit!");
  EXPECT_EQ(folder(env.path("DATA")), data);
  xb::paths::reset_drives();
}

TEST(Zuloz, NoDiskInTheDriveIsAskedAndDeclined) {
  Env env;
  make(env.path("DATA"), {{"A.DBF", "rows"}});
  // Clears the drive map so that A: has no folder behind it, which the backup treats as a drive
  // without a disk.
  xb::paths::reset_drives();  // A: maps to nothing
  env.ui.on_form("", [](ui::FormDriver& d) {
    d.choose("ogCil", "Disketa A:");
    d.click("O K");
  });
  env.ui.answer("Není založena disketa! Vložte disketu! Pokračovat?", ui::kNo);
  EXPECT_FALSE(qb_class::zuloz(env.qb(), xb::Value::Char("DATA"), xb::Value::Char("")));
  EXPECT_EQ(env.texts().back(), "Záloha nebyla uložena na diskety! Zopakujte zálohování!");
}

// Every mutating call of a volume backup failed in turn: afterwards (and
// after the recovery the next backup or restore makes) the folder holds the
// old set or the new one, whole.
TEST(Volumes, AFaultAtAnyWriteLeavesOneWholeSet) {
  Env env;
  std::string vol = env.path("vol");
  fs::create_directories(vol);
  Files old_data = {{"A.DBF", noise(30000, 7)}};
  Files new_data = {{"A.DBF", noise(70000, 8)}, {"B.CDX", "tags"}};
  make(env.path("old"), old_data);
  make(env.path("new"), new_data);
  auto files_of = [&](const std::string& d) { return qb_class::ordinary_files(d, qb_class::volume_kind); };
  // Unpacks the set that ZAL.CFG describes, using its volume count, and returns the files. Without
  // ZAL.CFG it returns a marker entry that equals neither data set, so the check in the loop fails
  // instead of passing unnoticed.
  auto restored = [&](const std::string& to) {
    auto st = backup::read_volume_cfg(vol);
    if (!st) return Files{{"?", "no ZAL.CFG"}};
    backup::extract_zip(backup::volume_pieces(vol, st->count), to);
    return folder(to);
  };
  backup::VolumeStamp stamp;
  backup::write_volumes(files_of(env.path("old")), vol, 25000, &stamp);
  // 30,000 bytes of noise at 25,000 per volume need two volumes, so the old set is one that could
  // be left half replaced.
  ASSERT_EQ(stamp.count, 2);
  Files old_set = folder(vol);
  fs::create_directories(env.path("probe"));
  // A run without a fault into a separate folder counts the mutating calls; the loop below then
  // fails each call number from 1 up to that count.
  int64_t before = xb::io::mutating_calls();
  backup::write_volumes(files_of(env.path("new")), env.path("probe"), 25000, &stamp);
  int64_t calls = xb::io::mutating_calls() - before;
  // Guards against a count so small that the loop would test next to nothing.
  ASSERT_GT(calls, 6);
  for (int64_t n = 1; n <= calls; ++n) {
    // The folder is emptied first because make only adds files; otherwise volumes from the
    // previous round would stay.
    fs::remove_all(vol);
    make(vol, old_set);
    xb::io::inject_fault(n, xb::io::Fault::IoError);
    // The error itself is not judged. A round may end with or without one, and what counts is the
    // set found in the folder afterwards.
    try {
      backup::write_volumes(files_of(env.path("new")), vol, 25000, &stamp);
    } catch (const xb::Error&) {
    }
    // The fault is cleared before the set is read back, because recovery and unpacking write files
    // too and could otherwise hit it.
    xb::io::clear_fault();
    // Each round unpacks into its own folder, so files from an earlier round cannot make a broken
    // set look whole.
    std::string to = env.path("r" + std::to_string(n));
    Files got = restored(to);
    EXPECT_TRUE(got == old_data || got == new_data) << "fault at call " << n;
    for (auto& [name, b] : folder(vol)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " at " << n;
  }
}

}  // namespace

namespace {

// Every mutating call of a restore from volumes failed in turn: the data
// folder holds its old files or the restored ones, whole (after the
// recovery that the next restore makes first).
TEST(Zobnov, AFaultAtAnyWriteLeavesTheDataFolderOldOrRestored) {
  Env env;
  Files backed = {{"A.DBF", noise(60000, 11)}, {"A.CDX", noise(9000, 12)}, {"B.FPT", "memo"}};
  // A.DBF differs from the backup and C.DBF is not in it, so the old state and the restored one
  // can be told apart and a mixture matches neither.
  Files old = {{"A.DBF", "old a"}, {"C.DBF", "not in the backup"}};
  Files restored = backed;
  restored["C.DBF"] = "not in the backup";
  make(env.path("DATA"), backed);
  qb_class::ZalohaHooks h;
  // About 69,000 bytes at 20,000 per volume give more than three volumes, so the restore has to
  // read across volume borders.
  h.write.volume_size = 20000;
  confirm(env.ui);
  ASSERT_TRUE(qb_class::zuloz(env.qb(), xb::Value::Char("DATA"), xb::Value::Char("zal"), h));
  ASSERT_TRUE(fs::exists(env.path("zal/ZAL_3.CAB")));
  // Scripts both the question and the dialog anew, since every round of the loop runs a complete
  // restore. The backup date is not wanted, so a null pointer is passed for it.
  auto restore = [&] {
    env.ui.answer("Obnovit data?", ui::kYes);
    confirm(env.ui);
    return qb_class::zobnov(env.qb(), xb::Value::Char("DATA"), xb::Value::Char("zal"), nullptr, h);
  };
  auto reset = [&] {
    fs::remove_all(env.path("DATA"));
    make(env.path("DATA"), old);
  };
  // The counting run starts from the same folder content as each round below, so the call numbers
  // refer to the same sequence of writes.
  reset();
  int64_t before = xb::io::mutating_calls();
  ASSERT_TRUE(restore());
  int64_t calls = xb::io::mutating_calls() - before;
  ASSERT_EQ(folder(env.path("DATA")), restored);
  for (int64_t n = 1; n <= calls; ++n) {
    reset();
    xb::io::inject_fault(n, xb::io::Fault::IoError);
    bool ok = restore();
    xb::io::clear_fault();
    // Does the recovery that the next restore would make first. It has to follow clear_fault,
    // because its own writes could otherwise fail.
    backup::recover_restore(env.path("DATA"));
    Files now = folder(env.path("DATA"));
    // A restore that reports success must have put back everything. After a reported failure both
    // states are allowed, since the fault may strike before or after the new files take over, but
    // a mixture is not.
    if (ok) {
      EXPECT_EQ(now, restored) << "fault at call " << n;
    } else {
      EXPECT_TRUE(now == old || now == restored) << "fault at call " << n;
    }
  }
}

}  // namespace
