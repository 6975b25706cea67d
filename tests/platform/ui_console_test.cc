/*
 * Feeds ConsoleUi typed input from a string and compares what it printed, so a test reads like a
 * short terminal session. Console joins the streams and the interface, Table is a small editable
 * source for browsing, and Dialog is a form bound to its own fields. Input lines are used up in
 * the order the calls ask for them, so the input text and the sequence of calls must be changed
 * together. The end of the input has its own rules: a message box takes its default, a folder
 * question without a start gives empty text, and a form closes.
 */
#include "platform/ui_console.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace ui;

namespace {

// The streams come before ui because members are built in the order of declaration and ui is
// handed both; they also outlive it.
struct Console {
  std::istringstream in;
  std::ostringstream out;
  ConsoleUi ui;
  explicit Console(const std::string& input) : in(input), ui(in, out) {}
};

}  // namespace

// The type adds up a button set, an icon and a default: 4 + 32 + 256 is Yes and No with a question
// icon and the second button as default. An answer may be the button's number or its caption,
// which can be shortened to a letter.
TEST(ConsoleUi, MessageBoxAnswers) {
  struct Case {
    std::string input;
    int type;
    int expected;
  } cases[] = {
      {"\n", 4 + 32, kYes},           // Enter: default (first)
      {"\n", 4 + 32 + 256, kNo},      // Enter: second button default
      {"", 4 + 32, kYes},             // end of input: default
      {"2\n", 4, kNo},
      {"n\n", 4, kNo},
      {"ANO\n", 4 + 256, kYes},
      {"\x1b\n", 4, kNo},             // Escape
      {"9\nzzz\ns\n", 3, kCancel},    // bad answers asked again
      {"o\n", 2, kRetry},             // Opakovat
      {"i\n", 2, kIgnore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Console k(c.input);
    EXPECT_EQ(k.ui.message_box("Otázka", c.type, "Cap"), c.expected);
  }
}

TEST(ConsoleUi, MessageShowsCaptionKindAndLines) {
  Console k("\n");
  EXPECT_EQ(k.ui.message_box("První\nDruhý", 64, "FIDAR"), kOk);
  // A reverse search from position 0 can match at the start alone, so this demands that the output
  // begins with the text.
  EXPECT_EQ(k.out.str().rfind("== FIDAR (informace) ==\nPrvní\nDruhý\n[1] OK  (Enter = OK): ", 0), 0u) << k.out.str();
}

TEST(ConsoleUi, TextEntryAndPickers) {
  // Six lines serve seven questions, and the last one meets the end of the input. Enter accepts
  // the proposal or the start folder, Escape gives empty text, and a chosen folder comes back with
  // a slash at its end.
  Console k("\nnový\n\x1b\n\n/tmp/x\n\x1b\n");
  EXPECT_EQ(k.ui.input_box("Jméno", "c", "návrh"), "návrh");
  EXPECT_EQ(k.ui.input_box("Jméno", "c", "návrh"), "nový");
  EXPECT_EQ(k.ui.input_box("Jméno", "c", "návrh"), "");
  EXPECT_EQ(k.ui.pick_folder("VYBER", "Zvolte", "/start"), "/start/");
  EXPECT_EQ(k.ui.pick_folder("VYBER", "Zvolte", "/start"), "/tmp/x/");
  EXPECT_EQ(k.ui.pick_folder("VYBER", "Zvolte", "/start"), "");
  EXPECT_EQ(k.ui.pick_folder("VYBER", "Zvolte", ""), "");  // end of input, no start
}

TEST(ConsoleUi, WaitKeyReadsLine) {
  Console k("x\nAno\n");
  k.ui.wait_window("Nebyl zadán mód", Wait::Key());
  k.ui.wait_window("Číselníky", Wait::For(1));
  EXPECT_EQ(k.ui.message_box("q", 4, ""), kYes);  // the key line was consumed
  EXPECT_NE(k.out.str().find("… Číselníky\n"), std::string::npos);
}

namespace {

// Rows and columns count from 0 here, while the console counts from 1. The indexes are not
// checked, so callers must stay within rows() and columns().
struct Table : BrowseSource {
  std::vector<std::vector<xb::Value>> rows_ = {
      {xb::Value::Char("Alfa"), xb::Value::Number(1)},
      {xb::Value::Char("Beta"), xb::Value::Number(2)},
  };
  int columns() override { return 2; }
  std::string column_name(int c) override { return c ? "CISLO" : "NAZEV"; }
  int64_t rows() override { return int64_t(rows_.size()); }
  xb::Value get(int64_t r, int c) override { return rows_[size_t(r)][size_t(c)]; }
  bool set(int64_t r, int c, const xb::Value& v) override {
    // Refuses before anything is written, so the old number stays; the console then prints the
    // text from error().
    if (c == 1 && v.num < 0) return false;
    rows_[size_t(r)][size_t(c)] = v;
    return true;
  }
  std::string error() override { return "Záporné číslo."; }
};

}  // namespace

TEST(ConsoleUi, BrowsePrintsAndEdits) {
  Table t;
  // A command is a row, a column by name or number, and the new value: "2 NAZEV Gama" writes
  // rows_[1][0] and "1 2 7" writes rows_[0][1]. The empty line ends the browse.
  Console k("2 NAZEV Gama\n1 2 7\n1 2 -1\n5 1 x\n\n");
  k.ui.browse(t, "FIRMY");
  EXPECT_EQ(t.rows_[1][0].str, "Gama");
  EXPECT_EQ(t.rows_[0][1].num, 7);
  std::string o = k.out.str();
  // This is the table as first printed, before the edits, so it still shows Beta and 1.
  EXPECT_NE(o.find("== FIRMY (tabulka) ==\n      1:NAZEV 2:CISLO\n   1  Alfa    1      \n   2  Beta    2      \n"), std::string::npos) << o;
  EXPECT_NE(o.find("Záporné číslo."), std::string::npos);
  EXPECT_NE(o.find("?\n"), std::string::npos);  // row 5 does not exist
}

namespace {

// Bindings and handlers point into this object and to ui, so it must not be copied or moved, and
// ui must outlive it. volba starts at 2, the value Konec sets; tests that must tell a plain close
// from Konec set it to 0 first.
struct Dialog {
  xb::Value dir = xb::Value::Char("DATA\\");
  xb::Value cis = xb::Value::Logical(true);
  xb::Value obd = xb::Value::Number(201501);
  int volba = 2;
  int picked = 0;
  Form f{"Převedení dat z předchozího roku", 400, 300};
  explicit Dialog(Ui& ui) {
    // Labels take a number in the console's list too, so adding a control here shifts the numbers
    // typed in the tests.
    f.add(ControlKind::kLabel, "lbl", "Data:", 0, 10, 50, 20);
    Control& p = f.add(ControlKind::kPath, "gdData", "Data:", 60, 10, 200, 20);  // 2
    p.binding = Binding::To(&dir);
    // A cancelled picker gives empty text and leaves dir as it was; otherwise set_value writes
    // through the binding into dir.
    p.on_click = [this, &ui] {
      ++picked;
      std::string d = ui.pick_folder("Zvolte adresář", "", "");
      if (!d.empty()) f.find("gdData")->set_value(xb::Value::Char(d));
    };
    f.add(ControlKind::kCheckBox, "cbx", "Číselníky", 0, 40, 100, 20).binding = Binding::To(&cis);  // 3
    // The text box below has no caption, and the console lists it under this label's text.
    f.add(ControlKind::kLabel, "l2", "První období nového roku:", 0, 70, 150, 20);
    Control& t = f.add(ControlKind::kTextBox, "txtObd", "", 160, 70, 60, 20);  // 5
    t.binding = Binding::To(&obd);
    t.input_mask = "9999/99";
    Control& ok = f.add(ControlKind::kButton, "ok", "Převést", 0, 100, 80, 24);  // 6
    ok.on_click = [this] { volba = 1; f.release(); };
    ok.is_default = true;
    Control& end = f.add(ControlKind::kButton, "end", "Konec", 100, 100, 80, 24);  // 7
    end.on_click = [this] { volba = 2; f.release(); };
  }
};

}  // namespace

TEST(ConsoleUi, FormListsControlsAndAppliesChoices) {
  // 3 clears the check box, 5 asks for a value and takes 2016/02, 2... opens the picker, which
  // reads /nova/data, and 6 presses Převést, which releases the form.
  Console k("3\n5\n2016/02\n2...\n/nova/data\n6\n");
  Dialog d(k.ui);
  k.ui.show_form(d.f);
  EXPECT_EQ(d.volba, 1);
  EXPECT_FALSE(d.cis.logical());
  EXPECT_EQ(d.obd.num, 201602);
  EXPECT_EQ(d.dir.str, "/nova/data/");
  EXPECT_EQ(d.picked, 1);
  std::string o = k.out.str();
  EXPECT_NE(o.find("== Převedení dat z předchozího roku (formulář) ==\n"
                   "  2 Data: DATA\\  (2... = ...)\n"
                   "  3 [x] Číselníky\n"
                   "  5 První období nového roku: 2015/01\n"
                   "  6 <Převést> (Enter)\n"
                   "  7 <Konec>\n"),
            std::string::npos)
      << o;
  // The list is printed again after a change, now with the box cleared.
  EXPECT_NE(o.find("  3 [ ] Číselníky\n"), std::string::npos);
}

// An empty line presses the default button; the end of the input is the
// close box, never a button.
TEST(ConsoleUi, FormEmptyLineTakesDefaultButtonEndOfInputTheCloseBox) {
  {
    Console k("\n");
    Dialog d(k.ui);
    // No button sets 0, so a changed value proves that one ran.
    d.volba = 0;
    k.ui.show_form(d.f);
    EXPECT_EQ(d.volba, 1);
  }
  {
    Console k("");
    Dialog d(k.ui);
    d.volba = 0;
    k.ui.show_form(d.f);
    EXPECT_EQ(d.volba, 0);
    EXPECT_EQ(d.f.closed_by(), "close box");
  }
  {
    Console k("x\n");
    Dialog d(k.ui);
    d.volba = 0;
    k.ui.show_form(d.f);
    EXPECT_EQ(d.volba, 0);  // close box: no button ran
    EXPECT_EQ(d.f.closed_by(), "close box");
  }
  {
    Console k("");
    Form f("Nezavíratelný", 10, 10);
    // The handler refuses to close, but with the input at its end no other answer can come, so
    // show_form has to release the form regardless.
    f.on_close_box = [] { return false; };
    k.ui.show_form(f);  // must not hang
    EXPECT_TRUE(f.released());
  }
}

TEST(ConsoleUi, ProgressPrintsTenPercentSteps) {
  Console k("");
  {
    // The scope ends the progress at the closing brace, before the output is read.
    ProgressScope p(k.ui, "Indexuji");
    for (int i = 0; i <= 100; ++i) p.update(i, "FAKTURY");
  }
  std::string o = k.out.str();
  // The 101 updates shrink to eleven lines for 0, 10 and so on to 100, plus one line outside the
  // steps.
  EXPECT_EQ(std::count(o.begin(), o.end(), '\n'), 12);
  EXPECT_NE(o.find("  50 % FAKTURY\n"), std::string::npos);
}

// On a terminal the progress is one line written over; whatever is printed
// next starts on a line of its own.
TEST(ConsoleUi, ProgressOnATerminalIsOneUpdatingLine) {
  std::istringstream in("\n");
  std::ostringstream out;
  ConsoleUi::Options o;
  o.terminal = true;
  ConsoleUi ui(in, out, o);
  ui.progress_begin("HLAKNIF");
  for (int i = 0; i <= 100; ++i) ui.progress(i, std::to_string(i * 100) + " z 10000 řádků");
  ui.progress(50.4, "krátký");  // a shorter line blanks the rest of the longer one
  ui.message_box("Hotovo", kBoxOk, "");
  ui.progress_end();
  std::string s = out.str();
  const std::string before_box = s.substr(0, s.find("== "));
  EXPECT_EQ(std::count(before_box.begin(), before_box.end(), '\n'), 1) << s;
  // The loop's 101 updates and the shorter one after it make 102 redraws, with one carriage return
  // for each.
  EXPECT_EQ(std::count(before_box.begin(), before_box.end(), '\r'), 102) << s;
  EXPECT_NE(s.find("\rHLAKNIF: 37 %  3700 z 10000 řádků\r"), std::string::npos) << s;
  const std::string last_full = "HLAKNIF: 100 %  10000 z 10000 řádků";
  const std::string shorter = "HLAKNIF: 50 %  krátký";
  // Blanks pad the shorter line to the width of the longer one (in characters).
  const size_t pad = 35 - 21;
  // The longer line has 35 characters and the shorter 21, hence 14 blanks; counted in UTF-8 bytes
  // it would be 38 and 23, giving 15. The line break comes from the message box, as progress_end
  // has not been called yet.
  EXPECT_NE(s.find("\r" + shorter + std::string(pad, ' ') + "\n== "), std::string::npos) << s;
  (void)last_full;
}

// The prompt names the default button only when the form has one.
TEST(ConsoleUi, FormPromptNamesTheDefaultButtonOnlyWhenThereIsOne) {
  for (bool with_default : {true, false}) {
    SCOPED_TRACE(with_default);
    Console k("x\n");
    Dialog d(k.ui);
    d.f.find("ok")->is_default = with_default;
    k.ui.show_form(d.f);
    std::string o = k.out.str();
    EXPECT_EQ(o.find("x = zavřít, Enter = Převést): ") != std::string::npos, with_default) << o;
    // The closing bracket right after zavřít keeps this from matching the longer prompt, so
    // exactly one of the two must appear.
    EXPECT_EQ(o.find("x = zavřít): ") != std::string::npos, !with_default) << o;
  }
}
