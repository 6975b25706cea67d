// The layout designer under the scripted UI: add, edit with the expression
// check, move, delete, save, read back.
#include <gtest/gtest.h>

#include "platform/ui_scripted.h"
#include "report/designer.h"
#include "report/list.h"
#include "tests/engine/tmpdir.h"

namespace {

using namespace report;

TEST(Designer, EditsAndSavesAUserVariant) {
  TmpDir dir;
  std::string path = dir / "VAR.frx";
  write_layout(path, list_layout("Ceník", {{"Kód", "KOD", 6, false}}));
  // The count comes from the saved file, not from the layout in memory, so the check after editing
  // compares two reads of the same path.
  size_t before = read_layout(path).objects.size();
  ui::ScriptedUi u;
  u.answer("Uložit změny", ui::kNo);
  u.on_form("Editace tiskové sestavy", [&](ui::FormDriver& d) {
    EXPECT_TRUE(d.click("pridej_pole"));
    EXPECT_FALSE(d.set("vyraz", "KOD +"));  // refused: the expression does not parse
    EXPECT_TRUE(d.set("vyraz", "UPPER(KOD)"));
    EXPECT_TRUE(d.choose("pruh", "Souhrn"));
    // Positions are typed in millimetres with a decimal comma: 25,4 is one inch, read back below
    // as 10000 units.
    EXPECT_TRUE(d.set("vlevo", "25,4"));
    EXPECT_TRUE(d.set("nahore", "2"));
    // This label is what smazat must remove, leaving the field added first, so the saved layout
    // has one object more than before and not two.
    EXPECT_TRUE(d.click("pridej_popisek"));
    EXPECT_TRUE(d.set("vyraz", "Konec"));
    EXPECT_TRUE(d.click("smazat"));
    d.click("ulozit");
    d.click("konec");
  });
  ASSERT_TRUE(design_layout(u, path, "Editace tiskové sestavy - VAR"));
  ASSERT_EQ(u.messages().size(), 1u);
  EXPECT_EQ(u.messages()[0].rfind("Chybný výraz", 0), 0u);
  Layout l = read_layout(path);
  ASSERT_EQ(l.objects.size(), before + 1);
  const Object& o = l.objects.back();
  EXPECT_EQ(o.type, kObjField);
  EXPECT_EQ(o.expr, "UPPER(KOD)");
  EXPECT_EQ(l.bands[size_t(o.band)].kind, kSummary);
  EXPECT_NEAR(o.left, 10000, 1);
}

TEST(Designer, BadFileIsToldNotFatal) {
  TmpDir dir;
  ui::ScriptedUi u;
  // Nothing creates nic.frx, so the failure must come back as false plus a single message, with no
  // form opened by the script.
  EXPECT_FALSE(design_layout(u, dir / "nic.frx", "x"));
  EXPECT_EQ(u.messages().size(), 1u);
}

}  // namespace
