/*
 * Checks how a table request fills the description held by the QbProc object: alias, path, field
 * count and index slots, together with the caller's field list. Each test builds an Env of its
 * own, whose application variables give the folders, then calls soubory() and reads the
 * description back. The variables belong to the whole process, so Env clears them at both ends.
 * Each request replaces the description of the one before, except the version requests.
 */
#include "soubory/soubory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/memvars.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "qb_class/qb_proc.h"

namespace soubory {
namespace {

using xb::Value;

struct Env {
  Env() {
    char tmpl[] = "/tmp/ym_soubory_XXXXXX";
    dir = mkdtemp(tmpl);
    xb::app_vars().clear();
    app = std::make_unique<qb_class::App>(ui, dir);
    xb::app_vars().set("cesta_data", Value::Char("DATA"));
    xb::app_vars().set("cappuziv", Value::Char("DATA_NAST\\UZIVATEL"));
  }
  ~Env() {
    app.reset();
    xb::app_vars().clear();
    std::filesystem::remove_all(dir);
  }
  qb_class::QbProc& qb() { return app->qb(); }
  std::string dir;
  ui::ScriptedUi ui;
  std::unique_ptr<qb_class::App> app;
};

TEST(Soubory, SharedFieldSetUnderItsOwnAlias) {
  Env env;
  FieldList pole;
  EXPECT_TRUE(soubory(env.qb(), "FAKTURYD", &pole).logical());
  auto& q = env.qb();
  EXPECT_EQ(q.f_alias, "FAKTURYD");
  EXPECT_EQ(q.f_path, "DATA\\FAKTURYD");  // backslash added to "DATA"
  EXPECT_EQ(q.f_pocpol, 60);
  ASSERT_EQ(pole.size(), 60u);
  EXPECT_EQ(pole[0].name, find_fieldset("FAKTURYR")->fields[0].name);
  EXPECT_EQ(index_slots(q), (std::vector<std::string>{"ID", "KODFA", "DRUFA", "SBOFA", "deleted()\\del"}));
  // Five tags fill slots 1 to 5; slot 0 and the slots after the last tag must be empty.
  for (int i = 6; i <= 10; ++i) EXPECT_EQ(q.f_index[i], "");
  EXPECT_EQ(q.f_index[0], "");

  // The version requests answer and leave the description alone.
  EXPECT_EQ(soubory(q, "VERZE_STRUKTUR", &pole).num, 39);
  EXPECT_EQ(soubory(q, "VERZE_NASTAVENI", &pole).num, 1);
  EXPECT_EQ(q.f_alias, "FAKTURYD");
  EXPECT_EQ(pole.size(), 60u);
}

TEST(Soubory, UndeclaredNameEmptiesTheDescription) {
  Env env;
  FieldList pole;
  // A known table is described first, so the empty description below shows clearing and not just
  // the starting state.
  soubory(env.qb(), "KURSY", &pole);
  EXPECT_FALSE(soubory(env.qb(), "dod", &pole).logical());
  EXPECT_EQ(env.qb().f_path, "");
  EXPECT_EQ(env.qb().f_pocpol, 0);
  EXPECT_TRUE(pole.empty());
  EXPECT_TRUE(index_slots(env.qb()).empty());
  ASSERT_EQ(env.ui.messages().size(), 1u);
  EXPECT_EQ(env.ui.messages()[0], "SOUBORY: Soubor dod není deklarován !");
}

TEST(Soubory, Locations) {
  Env env;
  // Passes no field list, as the path alone is wanted here.
  auto path = [&](const char* n) {
    soubory(env.qb(), n, nullptr);
    return env.qb().f_path;
  };
  EXPECT_EQ(path("FIRMY"), "DATA_NAST\\FIRMY");  // ccfnas unset: its default
  // The text "7" leaves the name FIRMY as it is; the number 7 set below makes it FIRMY7, while
  // PRG_NAST in the same folder gets no number.
  xb::app_vars().set("ccfcfi", Value::Char("7"));
  EXPECT_EQ(path("FIRMY"), "DATA_NAST\\FIRMY");
  xb::app_vars().set("ccfnas", Value::Char("c:\\nast"));
  xb::app_vars().set("ccfcfi", Value::Number(7, 0));
  EXPECT_EQ(path("FIRMY"), "c:\\nast\\FIRMY7");
  EXPECT_EQ(path("PRG_NAST"), "c:\\nast\\PRG_NAST");
  // This path is the value of cappuziv as a whole, so the change of ccfnas does not move it.
  EXPECT_EQ(path("UZIVATEL"), "DATA_NAST\\UZIVATEL");
  EXPECT_EQ(path("DOKLP"), "prac\\doklp");
  // A folder that already ends in a backslash gets no second one.
  xb::app_vars().set("cesta_data", Value::Char("DATA\\"));
  EXPECT_EQ(path("KURSY"), "DATA\\KURSY");
}

}  // namespace
}  // namespace soubory
