// The transfer options dialog driven as an operator would: through the
// scripted UI's form driver and through the console view.
#include "yearmove/i2012wp.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "engine/memvars.h"
#include "engine/paths.h"
#include "engine/session.h"
#include "platform/ui_console.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "qb_class/qb_get.h"
#include "qb_class/qb_proc.h"

namespace fs = std::filesystem;
using xb::Value;

namespace {

// Runs the options dialog against a temporary working folder and checks the variables it leaves
// behind. DialogEnv resets the engine, makes the folders and presets the variables; run() then
// opens the dialog, and the answers come from a form handler and queued replies, or from a text
// stream in the console tests. Since the variables live in one process-wide registry, the
// environment has to be built before a test changes them and clears them again when it ends. The
// recorded events show how the form was closed and where each folder picker started.
std::string temp_dir() {
  std::string t = (fs::temp_directory_path() / "ym_i2012wp_XXXXXX").string();
  if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
  return t;
}

// Brings the process-wide state back to a known start: sessions 1 to 8 released, session 1
// current, no variables. It runs at both ends of DialogEnv's life, so one test's values don't
// reach the next.
void reset_engine() {
  for (int i = 1; i <= 8; ++i) xb::release_session(i);
  qb_class::set_datasession(1);
  xb::app_vars().clear();
}

// A new-year working folder with the variables the start-up sets.
struct DialogEnv {
  explicit DialogEnv(ui::Ui& ui) : dir(temp_dir()) {
    reset_engine();
    xb::paths::reset_drives();
    // The pickers check their folder on leaving and ask about a missing one. With these in place a
    // test can type "exporty" or "old\data" without raising a question.
    for (const char* f : {"DATA", "DATA_NAST", "DATA_DEF", "ZAL", "REP", "EXPORTY", "IMPORTY", "old/data_nast",
                          "old/data"})
      fs::create_directories(dir + "/" + f);
    app = std::make_unique<qb_class::App>(ui, dir);
    xb::VarRegistry& v = vars();
    // Set only after reset_engine, which would wipe them.
    v.set("ccfnas", Value::Char("DATA_NAST\\"));
    v.set("ccfdef", Value::Char("DATA_DEF\\"));
    v.set("ccfcis", Value::Char("DATA\\"));
    v.set("ccfexe", Value::Char(""));
    v.set("ccfzal", Value::Char("ZAL\\"));
    v.set("ccfrep", Value::Char("REP\\"));
    v.set("ccfcfi", Value::Number(0, 0));
    v.set("uobdobi", Value::Number(201412, 0));
    v.set("nobdobi", Value::Number(201501, 0));
    for (const char* s : {"iq_cis", "iq_pokl", "iq_bank", "iq_fa", "iq_struktury"}) v.set(s, Value::Logical(true));
    v.set("s_rok", Value::Char("2014"));
    v.set("dir_s_uz", Value::Char("c:\\qb_soft\\jx2014v9\\data_nast"));
    v.set("dir_s", Value::Char("c:\\qb_soft\\jx2014v9\\data"));
    // Starts at 2, so a 1 found after the run must have been written by it.
    v.set("volba", Value::Number(2, 0));
  }
  // Sessions and variables go while the App still exists, then the App, and the folder last. The
  // error_code form keeps a failed removal from throwing out of the destructor.
  ~DialogEnv() {
    reset_engine();
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  xb::VarRegistry& vars() { return xb::app_vars(); }
  qb_class::QbProc& qb() { return app->qb(); }
  // Returns the dialog's choice, 1 for the transfer and 2 for leaving. The edited settings stay in
  // the shared variables, where the tests read them, and each call starts with a new report.
  int run() {
    ym::Report report;
    ym::Run r{qb(), vars(), report};
    return ym::i2012wp(r);
  }

  std::string dir;
  std::unique_ptr<qb_class::App> app;
};

class I2012wpTest : public ::testing::Test {
 protected:
  // Must be declared before env, whose App is built on it; members are destroyed in reverse order,
  // so the UI also outlives the App.
  ui::ScriptedUi ui;
  DialogEnv env{ui};
  xb::VarRegistry& v = env.vars();
};

// One table drives both halves: each row is typed into its control inside the handler, and after
// the run its variable is compared with the expected value.
TEST_F(I2012wpTest, EveryControlIsBoundToItsVariable) {
  v.release("ccfEXP");  // the start-up gives it no value of its own
  struct Edit {
    const char* control;
    const char* typed;
    const char* var;
    Value expect;
  };
  // The first two rows are plain text fields and keep what was typed. The folder pickers turn
  // their text into capitals with one closing backslash: "data" and "importy\" become "DATA\" and
  // "IMPORTY\".
  const Edit edits[] = {
      {"txtDirSUz", "/stary/data_nast", "dir_s_uz", Value::Char("/stary/data_nast")},
      {"txtDirS", "d:\\stary\\data", "dir_s", Value::Char("d:\\stary\\data")},
      {"txtUobdobi", "2014/11", "uobdobi", Value::Number(201411, 0)},
      {"txtNobdobi", "2015/04", "nobdobi", Value::Number(201504, 0)},
      {"Data:", "data", "ccfCIS", Value::Char("DATA\\")},  // the picker's checks on leaving
      {"Exporty:", "exporty", "ccfEXP", Value::Char("EXPORTY\\")},
      {"Importy:", "importy\\", "ccfIMP", Value::Char("IMPORTY\\")},
      {"Zálohy:", "zal", "ccfZAL", Value::Char("ZAL\\")},
      {"EXE soubor:", "rep", "ccfEXE", Value::Char("REP\\")},
      {"Uživatelé,...:", "data_nast", "ccfNAS", Value::Char("DATA_NAST\\")},
      {"Prázdná data:", "data_def", "ccfDEF", Value::Char("DATA_DEF\\")},
      {"Uživ.sestavy:", "old\\data", "ccfREP", Value::Char("OLD\\DATA\\")},
      {"txtCfi", "34", "ccfcfi", Value::Number(3, 0)},  // one digit
  };
  // Proves that the handler ran; without it, a form that never matched the caption would skip the
  // checks inside unnoticed.
  bool seen = false;
  ui.on_form(ym::I2012wp::kCaption, [&](ui::FormDriver& d) {
    seen = true;
    ui::Form& f = d.form();
    EXPECT_TRUE(f.always_on_top);
    EXPECT_FALSE(f.min_max_buttons);
    EXPECT_TRUE(f.centred);
    // What the dialog opens with.
    EXPECT_EQ(d.text("txtDirSUz"), "c:\\qb_soft\\jx2014v9\\data_nast");
    EXPECT_EQ(d.text("txtUobdobi"), "2014/12");
    EXPECT_EQ(d.text("txtNobdobi"), "2015/01");
    EXPECT_EQ(d.text("Data:"), "DATA\\");
    EXPECT_EQ(d.text("Exporty:"), "");
    EXPECT_EQ(d.text("txtCfi"), "0");
    for (const char* c : {"Číselníky", "Pokladna", "Banka", "Faktury", "Nejdříve opravit struktury"}) {
      EXPECT_TRUE(d.control(c).checked()) << c;
      EXPECT_FALSE(d.control(c).tab_stop) << c;
    }
    EXPECT_FALSE(d.control("txtUobdobi").tab_stop);
    EXPECT_FALSE(d.control("txtNobdobi").tab_stop);
    EXPECT_TRUE(d.control("txtDirS").select_on_entry);
    EXPECT_FALSE(d.control("Převést").is_default);
    // Labels are looked up by their own text, so a changed wording fails here too.
    for (const char* l : {"Převést:", "Složky starého roku (vyber dvojklikem):", "Poslední období uzavíraného roku:",
                          "První období nového roku:", "Složky nového roku (vyber tlačítkem):",
                          "Číslo varianty nastavení cest u multiverze - soubor FIRMY:"})
      EXPECT_EQ(d.control(l).kind, ui::ControlKind::kLabel) << l;

    for (const Edit& e : edits) EXPECT_TRUE(d.set(e.control, e.typed)) << e.control;
    // The row above left 201504 in this field, and the comparison after the run shows that the
    // refused text did not replace it.
    EXPECT_FALSE(d.set("txtNobdobi", "2015/x1"));  // does not fit the mask: unchanged
    // Two boxes are cleared and three left alone, so the checks below cover both a stored change
    // and an untouched setting.
    EXPECT_TRUE(d.check("Banka", false));
    EXPECT_TRUE(d.check("Nejdříve opravit struktury", false));
    d.click("Převést");
  });
  EXPECT_EQ(env.run(), 1);
  EXPECT_TRUE(seen);
  for (const Edit& e : edits) EXPECT_EQ(v.get(e.var), e.expect) << e.var;
  EXPECT_TRUE(v.get_bool("iq_cis"));
  EXPECT_TRUE(v.get_bool("iq_pokl"));
  EXPECT_FALSE(v.get_bool("iq_bank"));
  EXPECT_TRUE(v.get_bool("iq_fa"));
  EXPECT_FALSE(v.get_bool("iq_struktury"));
  EXPECT_EQ(v.get_num("volba"), 1);
  EXPECT_EQ(ui.last(ui::EventKind::kForm)->reply, "Převést");
  // Every folder typed above exists, so no question about creating one may have appeared.
  EXPECT_TRUE(ui.messages().empty());
}

TEST_F(I2012wpTest, DoubleClickChoosesThePreviousYearsFolders) {
  const std::string nas = env.dir + "/old/data_nast/";
  const std::string data = env.dir + "/old/data/";
  // Both answers are queued under the same prompt and used in the order the pickers open. The
  // third double click finds the queue empty, which counts as a cancel.
  ui.answer_folder("VYBER", nas);
  ui.answer_folder("VYBER", data);
  ui.on_form("", [&](ui::FormDriver& d) {
    d.dbl_click("txtDirSUz");
    d.dbl_click("txtDirS");  // starts where the settings folder was chosen
    EXPECT_EQ(d.text("txtDirS"), qb_class::folder_text(data));
    d.dbl_click("txtDirS");  // no answer queued: cancelled
    d.click("Převést");
  });
  EXPECT_EQ(env.run(), 1);
  std::vector<ui::Event> f = ui.events(ui::EventKind::kFolder);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].text, "VYBER");
  EXPECT_EQ(f[0].caption, "Zvolte složku roku 2014");
  EXPECT_EQ(f[0].start, "");
  EXPECT_EQ(f[1].start, nas);
  // Still the settings folder, although the data folder was chosen in between: the choice for
  // txtDirS does not move the starting place.
  EXPECT_EQ(f[2].start, nas);
  EXPECT_EQ(v.get_str("dir_s_uz"), qb_class::folder_text(nas));
  // The package's folder text of the chosen folder, which finds it again.
  EXPECT_EQ(xb::paths::native_path(v.get_str("dir_s_uz")), nas);
  EXPECT_EQ(v.get_str("dir_s"), "");  // the cancel emptied the field
}

TEST_F(I2012wpTest, PickersStartInTheLastSettingsFolderAndCheckOnLeaving) {
  const std::string nas = env.dir + "/DATA_NAST/";
  // The pickers' answers in the order they open; "" cancels.
  ui.answer_folder("Zvolte adresář", nas);  // settings folder
  ui.answer_folder("Zvolte adresář", "");
  ui.answer_folder("Zvolte adresář", env.dir + "/EXPORTY/");
  ui.answer_folder("Zvolte adresář", "");
  ui.answer_folder("Zvolte adresář", "");
  // Matched by a part of the question's text; it is used when the missing "IMPORTY\2015" is typed
  // below.
  ui.answer("neexistuje", ui::kYes);
  ui.on_form("", [&](ui::FormDriver& d) {
    ui::Form& f = d.form();
    d.click("Uživatelé,...:");
    EXPECT_EQ(f.take_focus_request(), "gdNas");
    EXPECT_EQ(d.text("Uživatelé,...:"), qb_class::folder_text(nas));
    // A click in the driver does not take the focus off a picker, so leaving is called by hand. It
    // turns the full path into "DATA_NAST\"; the backup folder below is never left and keeps its
    // full form.
    f.leave(d.control("Uživatelé,...:"));  // the focus moves on: shortest form
    EXPECT_EQ(d.text("Uživatelé,...:"), "DATA_NAST\\");
    d.click("Data:");      // starts in the folder just chosen; cancelled: unchanged
    d.click("Zálohy:");    // starts in the picker's default
    d.click("Uživatelé,...:");  // cancelled: value stays, posl_dir2 is emptied
    d.click("Data:");
    EXPECT_EQ(d.text("Data:"), "DATA\\");
    EXPECT_EQ(d.text("Uživatelé,...:"), "DATA_NAST\\");
    // A missing folder typed into a picker is offered for creation.
    EXPECT_TRUE(d.set("Importy:", "IMPORTY\\2015"));
    d.click("Převést");
  });
  EXPECT_EQ(env.run(), 1);
  std::vector<ui::Event> f = ui.events(ui::EventKind::kFolder);
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].text, "Zvolte adresář");
  EXPECT_EQ(f[0].caption, "");
  EXPECT_EQ(f[0].start, "");
  EXPECT_EQ(f[1].start, nas);
  EXPECT_EQ(f[2].start, "");
  EXPECT_EQ(f[2].reply, env.dir + "/EXPORTY/");
  // The backup folder was picked just before, yet this starts in nas: only the settings folder's
  // choice is remembered.
  EXPECT_EQ(f[3].start, nas);
  EXPECT_EQ(f[4].start, "");  // posl_dir2 emptied by the cancel
  EXPECT_EQ(v.get_str("ccfzal"), qb_class::folder_text(env.dir + "/EXPORTY/"));  // not left: full form
  EXPECT_EQ(v.get_str("ccfnas"), "DATA_NAST\\");
  EXPECT_EQ(v.get_str("ccfIMP"), "IMPORTY\\2015\\");
  EXPECT_TRUE(fs::is_directory(env.dir + "/IMPORTY/2015"));
  // Every queued answer was used, so no expected picker or question was skipped.
  EXPECT_TRUE(ui.unused().empty());
}

// Runs the same environment once for each way of closing the form and compares the returned
// choice, the variable and the recorded closing control.
TEST_F(I2012wpTest, ButtonsAndTheCloseBoxSetVolba) {
  struct Case {
    const char* what;
    // May be empty; then no handler is installed and the scripted UI closes the form through its
    // close box.
    std::function<void(ui::FormDriver&)> act;
    int volba;
    const char* closed_by;
  };
  const Case cases[] = {
      {"Převést", [](ui::FormDriver& d) { d.click("Převést"); }, 1, "Převést"},
      {"Konec", [](ui::FormDriver& d) { d.click("Konec"); }, 2, "Konec"},
      {"close box", [](ui::FormDriver& d) { d.close_box(); }, 2, "close box"},
      {"after a transfer choice, the close box", [](ui::FormDriver& d) {
         d.check("Faktury", false);
         d.close_box();
       }, 2, "close box"},
      {"nothing answered: the close box (no default button)", nullptr, 2, "close box"},
  };
  for (const Case& c : cases) {
    // Drops the previous case's form event, so that last() below can only find this one's.
    ui.clear_events();
    // Preset to 1, so the 2 expected of every case but the first has to come from the run itself.
    v.set("volba", Value::Number(1, 0));
    if (c.act) ui.on_form("", c.act);
    EXPECT_EQ(env.run(), c.volba) << c.what;
    EXPECT_EQ(v.get_num("volba"), c.volba) << c.what;
    EXPECT_EQ(ui.last(ui::EventKind::kForm)->reply, c.closed_by) << c.what;
  }
}

// The console view lists every setting and lets the operator change them.
TEST(I2012wpConsole, ListsEverySettingAndTakesChanges) {
  // Empty for now: the script needs the control numbers, which are known only once the form can be
  // built. The console reads from this same stream, so filling it before the run is enough.
  std::istringstream in;
  std::ostringstream out;
  ui::ConsoleUi console(in, out);
  DialogEnv env(console);
  // The numbers the console gives the controls: their places in the form.
  std::map<std::string, int> num;
  {
    // Built only to read the order of its controls, and gone before the real dialog opens.
    ym::I2012wp probe(env.qb(), env.vars());
    // Counts from 1 and includes every control, labels too, so a control added to the form shifts
    // the numbers without breaking the script.
    int n = 0;
    for (ui::Control& c : probe.form().controls()) num[c.name] = ++n;
  }
  std::ostringstream script;
  // A number on its own line picks a control, and a field takes its new value from the next line.
  // "..." after the number opens the folder picker instead of taking typed text.
  script << num["cbxBank"] << "\n"                     // toggles
         << num["txtNobdobi"] << "\n2015/07\n"         // a new value
         << num["gdZal"] << "\nnove_zal\n"             // a missing folder: created on "a"
         << "a\n"
         << num["gdRep"] << "...\n" << env.dir << "/Rep\n"  // picked: checked on leaving
         << num["txtCfi"] << "\n2\n"
         << "\n"                                       // Enter: no default button
         << num["cmdPrevest"] << "\n";
  in.str(script.str());
  EXPECT_EQ(env.run(), 1);
  std::string shown = out.str();
  // Old and new values are both looked for, such as "[x] Banka" and "[ ] Banka", which shows that
  // the list is printed again after a change.
  for (const char* s : {"Převedení dat z předchozího roku", "[x] Číselníky", "[x] Pokladna", "[x] Banka",
                        "[ ] Banka", "[x] Faktury", "[x] Nejdříve opravit struktury",
                        "Uživatelé (DATA_NAST): c:\\qb_soft\\jx2014v9\\data_nast",
                        "Data (DATA firmy): c:\\qb_soft\\jx2014v9\\data",
                        "Poslední období uzavíraného roku: 2014/12", "První období nového roku: 2015/01",
                        "První období nového roku: 2015/07", "Data: DATA\\", "Exporty:", "Importy:",
                        "Zálohy: ZAL\\", "Zálohy: NOVE_ZAL\\", "EXE soubor:", "Uživatelé,...: DATA_NAST\\",
                        "Prázdná data: DATA_DEF\\", "Uživ.sestavy: REP\\",
                        "Číslo varianty nastavení cest u multiverze - soubor FIRMY: 0",
                        "<Převést>\n", "<Konec>", "Požadovaná složka neexistuje."})
    EXPECT_NE(shown.find(s), std::string::npos) << s;
  xb::VarRegistry& v = env.vars();
  EXPECT_FALSE(v.get_bool("iq_bank"));
  EXPECT_TRUE(v.get_bool("iq_cis"));
  EXPECT_EQ(v.get_num("nobdobi"), 201507);
  EXPECT_EQ(v.get_str("ccfzal"), "NOVE_ZAL\\");
  EXPECT_TRUE(fs::is_directory(env.dir + "/nove_zal"));
  EXPECT_EQ(v.get_num("ccfcfi"), 2);
  // The picked path ended in "/Rep" and was a full one; the check on leaving cut it to the part
  // below the working folder, in capitals.
  EXPECT_EQ(v.get_str("ccfrep"), "REP\\");
}

TEST(I2012wpConsole, CloseBoxEndsTheRun) {
  // The line "x" is the console's close box.
  std::istringstream in("x\n");
  std::ostringstream out;
  ui::ConsoleUi console(in, out);
  DialogEnv env(console);
  EXPECT_EQ(env.run(), 2);
  EXPECT_EQ(env.vars().get_num("volba"), 2);
}

}  // namespace
