// The commands login, users and passwd run as a script runs them, and the
// toolbox's login, over users tables written by python3-dbf.
#include "yearmove/users_cmd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/memvars.h"
#include "platform/digest.h"
#include "platform/ui_scripted.h"
#include "qb_class/app.h"
#include "qb_class/qb_login.h"
#include "qb_class/qb_proc.h"
#include "yearmove/tools.h"
#include "yearmove/tools_users.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

struct Install {
  explicit Install(const std::string& mode) {
    root = (fs::temp_directory_path() / "ym_users_XXXXXX").string();
    if (!mkdtemp(root.data())) throw std::runtime_error("mkdtemp");
    dir = root + "/inst";
    std::string cmd = "/usr/bin/python3 " YM_SOURCE_DIR "/tests/tools/make_users.py '" + dir + "/DATA_NAST' " + mode;
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_users.py failed");
  }
  ~Install() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Runs yearmove with the input; out and err are kept.
  int run(const std::string& args, const std::string& input) {
    ++runs;
    std::string base = root + "/run" + std::to_string(runs);
    std::ofstream(base + ".in") << input;
    std::string cmd = "'" YM_BIN_DIR "/yearmove' " + args + " < '" + base + ".in' > '" + base + ".out' 2> '" + base + ".err'";
    int rc = std::system(cmd.c_str());
    fs::remove(base + ".in");  // the input is ours, not the program's
    out = slurp(base + ".out");
    err = slurp(base + ".err");
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string root, dir, out, err;
  int runs = 0;
};

TEST(UsersCommands, LoginUsersAndPasswdAsScriptsRunThem) {
  Install in("hash");
  const std::string c = "-C '" + in.dir + "'";
  struct Case {
    std::string args, input;
    int rc;
    std::string out;
  };
  const Case cases[] = {
      {"login " + c, "Novák\njihlava\n", 0, "2 Novák\n"},
      {"login " + c, "novák\nspatne1\njihlava\n", 0, "2 Novák\n"},  // a second try
      {"login " + c + " --user 3", "ucetni\n", 0, "3 Dvořáková\n"},
      {"login " + c + " --user Brigádník", "leto2013\n", 1, ""},    // blocked
      {"login " + c + " --user Novák", "a1\na2\na3\na4\na5\njihlava\n", 1, ""},  // five attempts
      {"login " + c, "", 1, ""},
      {"login " + c + " --user", "", 2, ""},
      {"login -C '" + in.root + "'", "Novák\njihlava\n", 2, ""},  // no users table
      {"passwd " + c + " Novák", "spatne1\nnove12\nnove12\n", 1, ""},
      {"passwd " + c + " 2", "jihlava\nnove12\nnove13\n", 1, ""},
      {"passwd " + c + " Novák", "jihlava\nnove12\nnove12\n", 0, "2 Novák\n"},
      {"login " + c + " --user 2", "jihlava\nnove12\n", 0, "2 Novák\n"},
      {"passwd " + c + " Nikdo", "x\ny\ny\n", 1, ""},
      {"passwd " + c, "", 2, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args + " <<< " + k.input);
    EXPECT_EQ(in.run(k.args, k.input), k.rc) << in.err;
    EXPECT_EQ(in.out, k.out);
  }
  EXPECT_EQ(in.run("users " + c, ""), 0);
  EXPECT_NE(in.out.find("    2  Novák                 ne       ne       ano"), std::string::npos) << in.out;
  EXPECT_NE(in.out.find("    4  Host                  ne       ne       ne"), std::string::npos) << in.out;
  EXPECT_NE(in.out.find("    5  Brigádník             ne       ano      ano"), std::string::npos) << in.out;

  // The table's dump shows that a password is set, not what it is.
  EXPECT_EQ(in.run("dump '" + in.dir + "/DATA_NAST/UZIVATEL.DBF' --json", ""), 0);
  EXPECT_NE(in.out.find("\"JM_HASH\":\"********\""), std::string::npos);
  EXPECT_NE(in.out.find("\"JM_UZIV\":\"Novák\""), std::string::npos);

  // LOGIN.CFG remembers the last user logged in.
  xb::VarRegistry cfg;
  xb::restore_mem_file(cfg, in.dir + "/LOGIN.CFG");
  EXPECT_EQ(cfg.get_num("uz_cislo"), 2);

  // No file the runs wrote, and nothing they printed, holds a password or
  // a digest typed or set here.
  const char* secrets[] = {"jihlava", "spatne1", "nove12", "nove13", "ucetni", "leto2013"};
  for (fs::recursive_directory_iterator it(in.root), end; it != end; ++it) {
    if (!it->is_regular_file()) continue;
    std::string bytes = slurp(it->path());
    bool table = it->path().filename() == "UZIVATEL.DBF";
    for (const char* s : secrets) EXPECT_EQ(bytes.find(s), std::string::npos) << s << " in " << it->path();
    if (!table) {
      for (const char* s : {"nove12", "jihlava"}) {
        std::string d = platform::md5_hex(s);
        EXPECT_EQ(bytes.find(d), std::string::npos) << "digest of " << s << " in " << it->path();
      }
    }
  }
}

// The toolbox asks for a login when the installation has users; the users
// list is an administrator's tool, the users table hidden from the others.
TEST(ToolsLogin, UsersToolsFollowTheLoggedInUser) {
  struct Case {
    const char* name;
    const char* password;
    bool ok, admin;
  };
  const Case cases[] = {{"Správce", "admin", true, true}, {"Novák", "jihlava", true, false}, {"Novák", "x", false, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Install in("hash");
    xb::app_vars().clear();
    ui::ScriptedUi u;
    qb_class::App app(u, in.dir);
    app.qb().fmtext = "Nástroje";
    u.on_form("Nástroje", [&](ui::FormDriver& d) {
      d.set("jmeno", k.name);
      d.set("heslo", k.password);
      d.click("start");
      if (!d.form().released()) d.click("zrusit");
    });
    ym::ToolsUser who;
    EXPECT_EQ(ym::tools_login(app.qb(), &who), k.ok);
    EXPECT_TRUE(who.asked);
    EXPECT_EQ(who.admin, k.admin);
    EXPECT_FALSE(qb_class::current_session().used("UZIVATEL"));
    if (k.ok) {
      ym::Toolbox box(app.qb());
      bool listed = false;
      for (const ym::ToolsTable& t : box.tables()) listed |= t.name == "UZIVATEL";
      ym::add_user_tools(box, who);
      bool still = false;
      for (const ym::ToolsTable& t : box.tables()) still |= t.name == "UZIVATEL";
      EXPECT_TRUE(listed);
      EXPECT_EQ(still, k.admin);
    }
  }
  // An installation without users asks nothing.
  Install none("hash");
  fs::remove(none.dir + "/DATA_NAST/UZIVATEL.DBF");
  ui::ScriptedUi u;
  qb_class::App app(u, none.dir);
  ym::ToolsUser who;
  EXPECT_TRUE(ym::tools_login(app.qb(), &who));
  EXPECT_FALSE(who.asked);
  EXPECT_TRUE(u.events().empty());
}

}  // namespace
