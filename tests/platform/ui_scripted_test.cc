/*
 * Tests a user interface that takes its answers from a script, and the decoding of message box
 * type numbers. A test queues answers or handlers first, then makes the calls a program would
 * make, and checks the returned values and the recorded events, where defaulted marks a reply that
 * nobody had queued. With Policy::Batch the questions are answered by fixed rules and echoed to a
 * stream. Options and build supply a form bound to plain fields, which a handler works through
 * FormDriver while show_form is running.
 */
#include "platform/ui_scripted.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace ui;

// A type is a sum of the button set, an icon in steps of 16, and 256 or 512 for the second or
// third button as default. So 2 + 16 + 256 means Abort, Retry and Ignore with a stop icon and
// Retry as default.
TEST(BoxKind, DecodesTypeNumbers) {
  struct Case {
    int type;
    std::vector<int> buttons;
    int icon, def, esc;
  } cases[] = {
      {0, {kOk}, 0, kOk, kOk},
      {0 + 64, {kOk}, kIconInformation, kOk, kOk},
      {1 + 48, {kOk, kCancel}, kIconExclamation, kOk, kCancel},
      {2 + 16 + 256, {kAbort, kRetry, kIgnore}, kIconStop, kRetry, kAbort},
      {3 + 512, {kYes, kNo, kCancel}, 0, kCancel, kCancel},
      {4 + 32, {kYes, kNo}, kIconQuestion, kYes, kNo},
      {4 + 32 + 256, {kYes, kNo}, kIconQuestion, kNo, kNo},
      {5, {kRetry, kCancel}, 0, kRetry, kCancel},
      {4 + 512, {kYes, kNo}, 0, kYes, kNo},  // third default on two buttons: the first
      {9, {kOk}, 0, kOk, kOk},               // unknown button set
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(BoxKind::buttons(c.type), c.buttons);
    EXPECT_EQ(BoxKind::icon(c.type), c.icon);
    EXPECT_EQ(BoxKind::default_answer(c.type), c.def);
    // Escape means Cancel where it is offered, otherwise No, Abort or the lone OK.
    EXPECT_EQ(BoxKind::escape_answer(c.type), c.esc);
  }
}

TEST(ScriptedUi, RecordsMessagesWithKindCaptionAndButtons) {
  ScriptedUi s;
  EXPECT_EQ(s.message_box("Řádek 1\nŘádek 2", 64, "Převod"), kOk);
  const Event* e = s.last(EventKind::kMessage);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->text, "Řádek 1\nŘádek 2");
  EXPECT_EQ(e->caption, "Převod");
  EXPECT_EQ(e->type, 64);
  EXPECT_EQ(e->buttons, std::vector<int>{kOk});
  // A box with a single button also counts as defaulted when no answer was queued for it.
  EXPECT_TRUE(e->defaulted);
}

TEST(ScriptedUi, AnswersMatchByTextInQueueOrder) {
  ScriptedUi s;
  // Answers with the same text are used once each, oldest first. An answer that does not match is
  // passed over and stays queued, so the one for Pokračovat? can wait behind these two.
  s.answer("Smazat", kYes);
  s.answer("Smazat", kNo);
  s.answer_exact("Pokračovat?", kYes);

  EXPECT_EQ(s.message_box("Pokračovat? Opravdu", 4 + 32 + 256, "c"), kNo);  // not exact: default
  EXPECT_TRUE(s.events().back().defaulted);
  EXPECT_EQ(s.message_box("Smazat soubor?", 4, "c"), kYes);
  EXPECT_EQ(s.message_box("Smazat soubor?", 4, "c"), kNo);
  // The exact answer is still waiting, since the longer question above did not use it up.
  EXPECT_EQ(s.unused(), std::vector<std::string>{"message: \"Pokračovat?\""});
  EXPECT_EQ(s.message_box("Pokračovat?", 4, "c"), kYes);
  EXPECT_FALSE(s.events().back().defaulted);
  EXPECT_TRUE(s.unused().empty());
  EXPECT_EQ(s.message_box("Smazat soubor?", 4 + 256, "c"), kNo);  // answers used up: default
}

TEST(ScriptedUi, AnswerNotOfferedGivesEscape) {
  ScriptedUi s;
  s.answer("", kCancel);  // any question
  // A Yes and No box cannot return Cancel, so the reply turns into its escape answer, No. It still
  // counts as scripted, not defaulted.
  EXPECT_EQ(s.message_box("Otázka", 4, ""), kNo);
  EXPECT_FALSE(s.events().back().defaulted);
}

TEST(ScriptedUi, BatchPolicyAnswersYesAndEchoes) {
  std::ostringstream out;
  ScriptedUi s(ScriptedUi::Policy::Batch(out));
  // The box's own default is No because of the 256, so this Yes comes from the batch policy.
  EXPECT_EQ(s.message_box("Opravit?", 4 + 32 + 256, "Cap"), kYes);
  EXPECT_EQ(s.message_box("Uložit?", 1, "Cap"), kOk);
  EXPECT_EQ(s.message_box("Zamčeno", 5, "Cap"), kCancel);  // no retry loop
  // Abort is taken rather than Retry, so a caller that repeats on Retry comes to an end here too.
  EXPECT_EQ(s.message_box("Chyba", 2, "Cap"), kAbort);
  s.wait_window("Číselníky", Wait::For(1));
  s.message_box("Dva#řádky\ndruhý", 64, "Cap");
  std::string o = out.str();
  EXPECT_NE(o.find("message (question) [Cap]: Opravit?\n  -> Ano\n"), std::string::npos) << o;
  EXPECT_NE(o.find("wait: Číselníky\n"), std::string::npos) << o;
  // Further lines of a message are indented by two blanks in the echo.
  EXPECT_NE(o.find("message (information) [Cap]: Dva#řádky\n  druhý\n"), std::string::npos) << o;
}

TEST(ScriptedUi, TextQuestionsDefaults) {
  ScriptedUi s;
  s.answer_input("heslo", "tajne");
  s.answer_folder("Zvolte složku roku", "/data/2014/");
  EXPECT_EQ(s.input_box("Zadejte heslo", "c", "x"), "tajne");
  EXPECT_EQ(s.input_box("Jiný dotaz", "c", "návrh"), "návrh");  // Enter takes the proposal
  EXPECT_TRUE(s.events().back().defaulted);
  // The first text, VYBER, does not contain the queued words; the match comes from the second.
  EXPECT_EQ(s.pick_folder("VYBER", "Zvolte složku roku 2014", ""), "/data/2014/");  // by caption
  EXPECT_EQ(s.pick_folder("Zvolte adresář", "", "/x/"), "");                    // unanswered: cancel
  // The start folder is recorded in the event but not taken as the answer, unlike the proposal of
  // an input box.
  EXPECT_EQ(s.last(EventKind::kFolder)->start, "/x/");
  EXPECT_EQ(s.pick_file({false, "Soubor", "", "dbf", ""}), "");
}

TEST(ScriptedUi, WaitAndStatusState) {
  ScriptedUi s;
  // Without a wait time the text stays up until another window replaces it or wait_clear removes
  // it.
  s.wait_window("Moment, prosím...", Wait::NoWait());
  EXPECT_EQ(s.wait_text(), "Moment, prosím...");
  s.wait_window("POKLADNA", Wait::For(1));  // replaces, and is gone once it held
  EXPECT_EQ(s.wait_text(), "");
  s.wait_window("x", Wait::NoWait());
  s.wait_clear();
  EXPECT_EQ(s.wait_text(), "");
  s.status("Provádím kontrolu struktury tabulky …");
  EXPECT_EQ(s.status_text(), "Provádím kontrolu struktury tabulky …");
  s.status("");
  EXPECT_EQ(s.status_text(), "");
}

TEST(ScriptedUi, ProgressRecordsWholePercentsOnly) {
  ScriptedUi s;
  {
    ProgressScope p(s, "Kopíruji");
    EXPECT_TRUE(s.progress_active());
    // The 1001 updates run from 0.0 to 100.0 in tenths, and one event is kept for each whole
    // percent from 0 to 100, which makes 101.
    for (int i = 0; i <= 1000; ++i) p.update(i / 10.0, "FIRMY");
  }
  EXPECT_FALSE(s.progress_active());
  EXPECT_EQ(s.events(EventKind::kProgress).size(), 101u);
  EXPECT_EQ(s.events().front().caption, "Kopíruji");
}

namespace {

// Holds the values the form's controls are bound to by address, so it must outlive the form. volba
// starts at 2, the same value the Konec button sets.
struct Options {
  xb::Value dir = xb::Value::Char("DATA\\");
  xb::Value cis = xb::Value::Logical(true);
  xb::Value obd = xb::Value::Number(201501);
  int volba = 2;
  std::string chosen;
};

// A presenter like the transfer options: text boxes, a check box, a picker.
void build(Form& f, Options& o, Ui& ui) {
  Control& t = f.add(ControlKind::kTextBox, "txtDir", "", 10, 10, 200, 20);
  t.binding = Binding::To(&o.dir);
  // The handlers keep references to o, ui and f, so these must live as long as the form can run
  // them.
  t.on_dbl_click = [&o, &ui, &f] {
    o.chosen = ui.pick_folder("VYBER", "Zvolte složku roku 2014", "");
    f.find("txtDir")->set_value(xb::Value::Char(o.chosen));
  };
  Control& c = f.add(ControlKind::kCheckBox, "cbxCis", "Číselníky", 10, 40, 100, 20);
  c.binding = Binding::To(&o.cis);
  Control& p = f.add(ControlKind::kTextBox, "txtObd", "", 10, 70, 80, 20);
  p.binding = Binding::To(&o.obd);
  p.input_mask = "9999/99";
  // Runs after the new value is in o.obd and looks at its last two digits: 201513 leaves 13 and is
  // refused, 201602 leaves 2 and passes.
  p.on_valid = [&o] { return int(o.obd.num) % 100 <= 12; };
  Control& ok = f.add(ControlKind::kButton, "cmdOk", "Převést", 10, 100, 80, 24);
  ok.on_click = [&o, &f] { o.volba = 1; f.release(); };
  Control& end = f.add(ControlKind::kButton, "cmdEnd", "Konec", 100, 100, 80, 24);
  end.on_click = [&o, &f] { o.volba = 2; f.release(); };
  // With Konec as the default, a form that no handler answers ends without the transfer.
  end.is_default = true;
}

}  // namespace

TEST(ScriptedUi, FormDriverEditsBoundValuesAndPressesButtons) {
  ScriptedUi s;
  Options o;
  Form f("Převedení dat z předchozího roku", 400, 300);
  build(f, o, s);
  // Queued before the form is shown, because the double click inside the handler opens the folder
  // question.
  s.answer_folder("Zvolte složku", "/old/data/");
  // The handler is found by part of the form's title and runs inside show_form, so what it changes
  // can be checked once that returns.
  s.on_form("Převedení dat", [](FormDriver& d) {
    EXPECT_EQ(d.text("txtObd"), "2015/01");
    EXPECT_TRUE(d.dbl_click("txtDir"));
    EXPECT_TRUE(d.check("Číselníky", false));
    EXPECT_FALSE(d.set("txtObd", "2015/13"));  // valid refuses (value written, focus kept)
    EXPECT_TRUE(d.set("txtObd", "2016/2"));
    EXPECT_FALSE(d.set("txtObd", "abc"));       // does not parse: unchanged
    // An unknown control name throws, so a misspelt name in a script cannot pass unnoticed.
    EXPECT_THROW(d.control("nic"), std::logic_error);
    d.click("Převést");
  });
  s.show_form(f);
  EXPECT_EQ(o.volba, 1);
  EXPECT_EQ(o.dir.str, "/old/data/");
  EXPECT_FALSE(o.cis.logical());
  EXPECT_EQ(o.obd.num, 201602);
  const Event* e = s.last(EventKind::kForm);
  ASSERT_NE(e, nullptr);
  // The event records the caption of the pressed button, not its name cmdOk.
  EXPECT_EQ(e->reply, "Převést");
  EXPECT_FALSE(e->defaulted);
}

TEST(ScriptedUi, UnansweredFormTakesDefaultButtonElseCloseBox) {
  ScriptedUi s;
  Options o;
  {
    Form f("Převedení dat z předchozího roku", 400, 300);
    build(f, o, s);
    // Neither button sets 0, so the 2 below shows that Konec really ran.
    o.volba = 0;
    s.show_form(f);
    EXPECT_EQ(o.volba, 2);
    EXPECT_EQ(s.last(EventKind::kForm)->reply, "Konec");
    EXPECT_TRUE(s.last(EventKind::kForm)->defaulted);
  }
  {
    Form f("Bez tlačítek", 100, 100);
    bool asked = false;
    // This form has no button to fall back on, so the close box is used, and its handler is asked
    // first.
    f.on_close_box = [&] { asked = true; return true; };
    s.show_form(f);
    EXPECT_TRUE(asked);
    EXPECT_EQ(s.last(EventKind::kForm)->reply, "close box");
  }
}

TEST(ScriptedUi, HandlerErrorReleasesFormAndReachesCaller) {
  ScriptedUi s;
  Form f("F", 100, 100);
  Control& b = f.add(ControlKind::kButton, "b", "Chyba", 0, 0, 10, 10);
  b.on_click = [] { throw std::runtime_error("boom"); };
  // As the default button it is pressed when no handler answers the form, and that is what runs
  // the throwing code.
  b.is_default = true;
  EXPECT_THROW(s.show_form(f), std::runtime_error);
  // The error passes through show_form to the caller, yet the form must not be left running behind
  // it.
  EXPECT_TRUE(f.released());
}

TEST(ScriptedUi, BrowseRunsHandlerUnlessBatch) {
  struct Src : BrowseSource {
    xb::Value v = xb::Value::Char("a");
    int columns() override { return 1; }
    std::string column_name(int) override { return "NAZEV"; }
    int64_t rows() override { return 1; }
    xb::Value get(int64_t, int) override { return v; }
    bool set(int64_t, int, const xb::Value& x) override { v = x; return true; }
  } src;
  ScriptedUi s;
  s.on_browse("FIRMY", [](BrowseSource& b) { b.set(0, 0, xb::Value::Char("b")); });
  s.browse(src, "FIRMY");
  EXPECT_EQ(src.v.str, "b");
  std::ostringstream out;
  ScriptedUi batch(ScriptedUi::Policy::Batch(out));
  // The empty text would match any browse, but batch mode does not run the handler: the value
  // stays b and just one line is echoed.
  batch.on_browse("", [](BrowseSource& b) { b.set(0, 0, xb::Value::Char("c")); });
  batch.browse(src, "FIRMY");
  EXPECT_EQ(src.v.str, "b");
  EXPECT_EQ(out.str(), "browse [FIRMY]: FIRMY\n");
}
