/*
 * Checks platform code that needs no real window: turning values into text and back through masks,
 * the rules a Form applies when a control is toggled, chosen from or typed into, the length of the
 * computer and user names, and the choice between console and Qt. The value tests walk tables of
 * cases, with the case text as trace. The last two tests change DISPLAY, WAYLAND_DISPLAY and
 * QT_QPA_PLATFORM for the whole process, so both put them into a known state first and remove
 * WAYLAND_DISPLAY at the end.
 */
#include "platform/form.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui.h"
#include "platform/ui_run.h"
#include "platform/workstation.h"

using namespace ui;

// A mask sets literals between the digits, so 201501 through 9999/99 is 2015/01, and its decimal
// point comes out as a comma. Without a mask the type decides: 12.5 with two decimals gives 12,50,
// the zero date gives empty text, and trailing blanks of a character value are dropped.
TEST(ValueText, FormatsThroughMasks) {
  struct Case {
    xb::Value v;
    std::string mask, text;
  } cases[] = {
      {xb::Value::Number(201501), "9999/99", "2015/01"},
      {xb::Value::Number(0), "9999/99", "0/00"},
      {xb::Value::Number(5), "9", "5"},
      {xb::Value::Number(1234.5), "9 999 999 999.99", "1 234,50"},
      {xb::Value::Number(12.5, 2), "", "12,50"},
      {xb::Value::Number(7), "", "7"},
      {xb::Value::DateYmd(2015, 1, 31), "", "31.01.2015"},
      {xb::Value::Date(0), "", ""},
      {xb::Value::Logical(true), "", ".T."},
      {xb::Value::Char("DATA\\   "), "", "DATA\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(value_text(c.v, c.mask), c.text);
  }
}

// The slash may be left out, and a short month is filled up: 2016/2 gives 201602, not 20162. Three
// digits after the slash do not fit the mask and are refused, as is a date missing from the
// calendar.
TEST(ValueText, ParsesByTypeAndMask) {
  struct Case {
    std::string text;
    xb::Value like;
    std::string mask;
    bool ok;
    xb::Value want;
  } cases[] = {
      {"2015/01", xb::Value::Number(0), "9999/99", true, xb::Value::Number(201501)},
      {"2016/2", xb::Value::Number(0), "9999/99", true, xb::Value::Number(201602)},
      {"201603", xb::Value::Number(0), "9999/99", true, xb::Value::Number(201603)},
      {"2016/123", xb::Value::Number(0), "9999/99", false, {}},
      {"12,5", xb::Value::Number(0, 2), "", true, xb::Value::Number(12.5, 2)},
      {"1 234,50", xb::Value::Number(0), "9 999 999 999.99", true, xb::Value::Number(1234.5)},
      {"x1", xb::Value::Number(0), "", false, {}},
      {"3.2.2015", xb::Value::Date(0), "", true, xb::Value::DateYmd(2015, 2, 3)},
      {"31.02.2015", xb::Value::Date(0), "", false, {}},
      {"  .  .    ", xb::Value::Date(0), "", true, xb::Value::Date(0)},
      {"a", xb::Value::Logical(false), "", true, xb::Value::Logical(true)},
      {"7", xb::Value::Char(""), "9", true, xb::Value::Char("7")},
      {"x", xb::Value::Char(""), "9", false, {}},
      {"abc", xb::Value::Char(""), "!!!", true, xb::Value::Char("ABC")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts with a value that no case yields, so that a refused text can be seen to leave the
    // caller's value alone.
    xb::Value out = xb::Value::Char("unchanged");
    EXPECT_EQ(parse_value_text(c.text, c.like, c.mask, &out), c.ok);
    if (c.ok) EXPECT_EQ(out, c.want) << out.to_display();
    else EXPECT_EQ(out.str, "unchanged");
  }
  // A field's width is kept: padded, and cut by characters.
  xb::Value field = xb::Value::Char("    ");
  // The four letters kept from the long word take six bytes in UTF-8, so a cut by bytes would fail
  // here.
  field.width = 4;
  xb::Value out;
  ASSERT_TRUE(parse_value_text("Žluťoučký", field, "", &out));
  EXPECT_EQ(out.str, "Žluť");
  ASSERT_TRUE(parse_value_text("ab", field, "", &out));
  EXPECT_EQ(out.str, "ab  ");
}

TEST(Form, ViewSideRulesForDisabledCheckAndCombo) {
  Form f("F", 100, 100);
  xb::Value n = xb::Value::Number(0);
  int changes = 0, clicks = 0;
  // This reference is still used after the combo is added, so Form must keep its controls in place
  // when it grows.
  Control& c = f.add(ControlKind::kCheckBox, "c", "Zapnout", 0, 0, 10, 10);
  c.binding = Binding::To(&n);  // a number 0/1 stays a number
  c.on_change = [&] { ++changes; };
  c.on_click = [&] { ++clicks; };
  Control& combo = f.add(ControlKind::kComboBox, "k", "", 0, 0, 10, 10);
  combo.items = {"jedna", "dvě"};
  // The combo has no binding and keeps its value in own; the index is found by looking that text
  // up in items, here 1.
  combo.own = xb::Value::Char("dvě");
  f.begin(nullptr);
  f.toggle(c);
  EXPECT_EQ(n.type, xb::Type::Number);
  EXPECT_EQ(n.num, 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(clicks, 1);
  // A disabled check box ignores the toggle: n stays 1 instead of going back to 0.
  c.enabled = false;
  f.toggle(c);
  EXPECT_EQ(n.num, 1);
  EXPECT_EQ(combo.combo_index(), 1);
  f.choose(combo, 0);
  EXPECT_EQ(combo.value().str, "jedna");
  EXPECT_FALSE(f.edit_text(combo, "tři"));  // a drop-down list takes no typed value
  // Names are found without regard to case, and find_any accepts the caption as well.
  EXPECT_EQ(f.find("K"), &combo);
  EXPECT_EQ(f.find_any("zapnout"), &c);
  f.end();
}

TEST(Workstation, NamesAreCutToTwentyCharacters) {
  // A UTF-8 character has at most four bytes, so twenty characters need at most 80.
  EXPECT_LE(platform::computer_name().size(), 80u);
  EXPECT_EQ(platform::first_chars("abcdefghijklmnopqrstuvwxyz", 20), "abcdefghijklmnopqrst");
  EXPECT_EQ(platform::first_chars("ěščřžýáíéúůěščřžýáíéúůěšč", 20), "ěščřžýáíéúůěščřžýáíé");
  EXPECT_FALSE(platform::computer_name().empty());
  std::string u = platform::user_name();
  EXPECT_FALSE(u.empty());
  EXPECT_LE(u.size(), 80u);
}

TEST(ChooseUi, FlagThenDisplay) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  // Starts true so that the first call has to clear it.
  bool bad = true;
  EXPECT_EQ(choose_ui("", true, &bad), UiKind::kConsole);
  EXPECT_FALSE(bad);
  EXPECT_EQ(choose_ui("qt", true), UiKind::kQt);
  EXPECT_EQ(choose_ui("qt", false), UiKind::kConsole);  // not built
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_EQ(choose_ui("", true), UiKind::kQt);
  EXPECT_EQ(choose_ui("", false), UiKind::kConsole);
  EXPECT_EQ(choose_ui("console", true), UiKind::kConsole);
  // An unknown flag is reported through bad and then handled like an empty one, which gives Qt
  // because WAYLAND_DISPLAY is still set.
  EXPECT_EQ(choose_ui("gtk", true, &bad), UiKind::kQt);
  EXPECT_TRUE(bad);
  unsetenv("WAYLAND_DISPLAY");
}

// The run goes to the window the program gives when that is the choice, and
// to the console otherwise, also when no window is given at all.
TEST(RunUi, TheGivenWindowOrTheConsole) {
  unsetenv("DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  struct Case {
    const char* flag;
    bool window;
    bool in_window;
  } cases[] = {
      {"", true, true}, {"qt", true, true}, {"console", true, false}, {"", false, false}, {"qt", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flag) + (c.window ? " with a window" : " without"));
    bool windowed = false;
    WindowRun window;
    if (c.window)
      window = [&](int, char**, std::function<int(Ui&)>) {
        windowed = true;
        return 10;
      };
    // The result tells the two routes apart: the window function returns 10 without running the
    // body, while on the console the body's own 1 comes back.
    const int rc = run_ui(0, nullptr, c.flag, window, [](Ui&) { return 1; });
    EXPECT_EQ(windowed, c.in_window);
    EXPECT_EQ(rc, c.in_window ? 10 : 1);
  }
  unsetenv("WAYLAND_DISPLAY");
}
