/*
 * Takes the drive options off the command line, then sends the rest to one command or, when the
 * first word names none, to the year transfer. A command gets the arguments after its name, and
 * its return value becomes the exit status. The transfer runs in batch mode with scripted answers,
 * in the Qt window or on the console. The window module is loaded only for the toolbox or when the
 * Qt view is chosen, so the other commands work without it.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "engine/paths.h"
#include "platform/ui_console.h"
#include "platform/ui_run.h"
#include "platform/window_module.h"
#include "platform/ui_scripted.h"
#include "soubory/oprava.h"
#include "yearmove/batch.h"
#include "yearmove/companies.h"
#include "demo/demo.h"
#include "yearmove/dump.h"
#include "yearmove/export_cmd.h"
#include "yearmove/print_cmd.h"
#include "yearmove/tools.h"
#include "yearmove/users_cmd.h"
#include "yearmove/www_cmd.h"
#include "yearmove/startup.h"
#include "yearmove/zaloha_cmd.h"

namespace {

// main() looks for the "options:" line in this text to insert further usage before it. The line
// must stay and be the first match; without it find() returns npos and insert() throws
// std::out_of_range.
const char* kUsage =
    "usage: yearmove [--drive X=DIR]... [TRANSFER OPTIONS]\n"
    "       yearmove [--drive X=DIR]... COMMAND\n"
    "commands:\n"
    "  dump TABLE [--json] [--all] [--order TAG]   print a table's structure, tags and records\n"
    "  repair [--reindex] [--data DIR] [--settings DIR]\n"
    "                  check and repair the structure of every table of the dictionary\n"
    "                  (the working folder's DATA\\ and DATA_NAST\\ unless given)\n"
    "  demo DIR [--large] [--force]   write a demo previous-year installation DIR/qb_soft/jx2014v9\n"
    "                  and an empty new year DIR/qb_soft/jx2015 (over ones already there only\n"
    "                  with --force, which writes both whole again)\n"
    "  export TABLE FILE [--order TAG] [--fields A,B,...] [--for EXPR]\n"
    "                  write a table as xls, xml (+xsd), csv, txt or htm by FILE's extension\n"
    "  print LAYOUT --table TABLE [--order TAG] [--for EXPR] [--label]\n"
    "        (--pdf FILE | --html FILE | --doc FILE | --text FILE | --printer NAME)\n"
    "                  render a report or label layout (.frx/.lbx) over the table\n"
    "  tools [-C DIR]  the toolbox over an installation (needs a display)\n"
    "  login [-C DIR] [--user NAME|NUMBER]   check a user's name and password (exit 0 logged in)\n"
    "  users [-C DIR]  list the users of an installation\n"
    "  passwd [-C DIR] USER   change a user's password\n"
    "options:\n"
    "  --drive X=DIR   folder that the drive letter X: of the package's folder texts stands for\n"
    "                  (also YM_DRIVE_X in the environment; \"/\" by default)\n";

// Whether the program has its window (the module's file is there; nothing
// is loaded yet).
bool have_window() {
#if defined(YM_WINDOW_MODULE)
  return ui::window_module_present();
#else
  return false;
#endif
}

// The window of the run: the Qt view, loaded from its module on this first
// use; empty when the program has none or it cannot be loaded.
ui::WindowRun window() {
  // Testing for the file first gives an empty run for a program without a window, with no attempt
  // to load and no message on stderr.
  if (!have_window()) return {};
  return ui::load_window_module(std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before the first string or vector of main() is built.
  ym::tune_allocator();
  std::vector<std::string> args;
  // Drive options are accepted anywhere on the line, before or after the command's name, and are
  // set before any command runs, so folder texts resolve against them from the start. A final
  // --drive without a value is not taken here and goes on with the other arguments.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--drive" && i + 1 < argc) {
      if (!xb::paths::set_drive_option(argv[++i])) {
        std::cerr << "yearmove: bad --drive " << argv[i] << "\n" << kUsage;
        return 2;
      }
    } else if (a.rfind("--drive=", 0) == 0) {
      // The prefix "--drive=" has eight characters, so "--drive=C=/srv" passes on "C=/srv", the
      // same form as the two-word option.
      if (!xb::paths::set_drive_option(a.substr(8))) {
        std::cerr << "yearmove: bad " << a << "\n" << kUsage;
        return 2;
      }
    } else {
      args.push_back(a);
    }
  }
  // A command counts only as the first argument left after the drive options. It is cut off before
  // the call, so each handler sees its own arguments from index 0.
  if (!args.empty() && args[0] == "dump")
    return ym::run_dump(std::vector<std::string>(args.begin() + 1, args.end()), std::cout, std::cerr);
  if (!args.empty() && args[0] == "demo") return ym::run_demo(std::vector<std::string>(args.begin() + 1, args.end()));
  if (!args.empty() && args[0] == "export")
    return ym::run_export(std::vector<std::string>(args.begin() + 1, args.end()), std::cout, std::cerr);
  if (!args.empty() && args[0] == "mail")
    return ym::run_mail(std::vector<std::string>(args.begin() + 1, args.end()), std::cout, std::cerr);
  if (!args.empty() && args[0] == "ftp")
    return ym::run_ftp(std::vector<std::string>(args.begin() + 1, args.end()), std::cout, std::cerr);
  if (!args.empty() && args[0] == "print")
    return ym::run_print(std::vector<std::string>(args.begin() + 1, args.end()), std::cout, std::cerr);
  // window() is evaluated only in this branch; it may return an empty run, which run_tools
  // receives as it is.
  if (!args.empty() && args[0] == "tools")
    return ym::run_tools(argc, argv, std::vector<std::string>(args.begin() + 1, args.end()), window());
  if (!args.empty() && (args[0] == "backup" || args[0] == "restore")) {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    return args[0] == "backup" ? ym::run_backup(rest, std::cout, std::cerr) : ym::run_restore(rest, std::cout, std::cerr);
  }
  if (!args.empty() && (args[0] == "login" || args[0] == "users" || args[0] == "passwd")) {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // login and passwd are given std::cin as well, since they read from the user; users only
    // writes.
    if (args[0] == "login") return ym::run_login(rest, std::cin, std::cout, std::cerr);
    if (args[0] == "users") return ym::run_users(rest, std::cout, std::cerr);
    return ym::run_passwd(rest, std::cin, std::cout, std::cerr);
  }
  if (!args.empty() && args[0] == "repair") {
    // A command for scripts: messages are printed, nothing waits for a key.
    ui::ScriptedUi batch(ui::ScriptedUi::Policy::Batch(std::cout));
    return soubory::run_repair(std::vector<std::string>(args.begin() + 1, args.end()), batch);
  }
  ym::TransferArgs ta;
  std::string error;
  // The whole list is parsed here, first word included, so a word that matched no command arrives
  // here too.
  if (!ym::parse_transfer_args(args, &ta, &error)) {
    std::cerr << "yearmove: " << error << "\n" << kUsage << "backup commands:\n" << ym::backup_usage() << ym::transfer_usage();
    return 2;
  }
  if (ta.help) {
    std::string usage = kUsage;
    // Puts the additional commands at the end of the command list, just ahead of the options. Help
    // that was asked for goes to stdout with status 0, while bad arguments get their usage on
    // stderr with status 2.
    usage.insert(usage.find("options:\n"), ym::kWwwUsage);
    std::cout << usage << "backup commands:\n" << ym::backup_usage() << ym::transfer_usage();
    return 0;
  }
  // Batch mode is settled before any view is chosen, so it does not load the window module. The
  // second argument tells the policy whether stdout is a terminal or is redirected to a file or
  // pipe.
  if (ta.opt.batch) {
    ui::ScriptedUi batch(ui::ScriptedUi::Policy::Batch(std::cout, isatty(STDOUT_FILENO) == 1));
    ta.opt.print_report = &std::cout;
    if (ta.opt.all_companies) return ym::run_all_companies(batch, ta.opt);
    return ym::run_transfer(batch, ta.opt);
  }
  ui::WindowRun win;
  // have_window() only looks for the module's file; the loading happens in window(), once
  // choose_ui has picked Qt.
  if (ui::choose_ui(ta.ui_flag, have_window()) == ui::UiKind::kQt) win = window();
  // win is empty both when another view was chosen and when the module failed to load, so either
  // case gets the console settings and reports on stdout.
  if (!win) {
    ta.opt.print_report = &std::cout;
    ta.opt.console = true;
  }
  // run_ui supplies the view and the lambda runs the transfer on it; ta is captured by reference
  // and lives until main() returns.
  return ui::run_ui(argc, argv, ta.ui_flag, win, [&](ui::Ui& u) { return ym::run_transfer(u, ta.opt); });
}
