// Starting the run with the user interface chosen on the command line
// (--ui=qt|console, "" for automatic: Qt when a display is there).
// Header-only so that the choice sees whether the Qt window is linked
// (YM_WITH_QT comes with ym_platform_qt).
#pragma once

#include <unistd.h>

#include <functional>
#include <iostream>
#include <string>

#include "platform/ui.h"
#include "platform/ui_console.h"
#if defined(YM_WITH_QT)
#include "platform/qt/qt_ui.h"
#endif

namespace ui {

constexpr bool kQtBuilt =
#if defined(YM_WITH_QT)
    true;
#else
    false;
#endif

// Runs job with the chosen interface and returns its result. An unknown
// flag or a Qt window asked for but not built is reported on stderr and
// the automatic choice is taken.
inline int run_ui(int argc, char** argv, const std::string& flag, std::function<int(Ui&)> job) {
  bool bad = false;
  UiKind kind = choose_ui(flag, kQtBuilt, &bad);
  if (bad) std::cerr << "yearmove: neznámé rozhraní --ui=" << flag << "\n";
  if (flag == "qt" && !kQtBuilt) std::cerr << "yearmove: okno Qt není k dispozici\n";
#if defined(YM_WITH_QT)
  if (kind == UiKind::kQt) return qt::run_with_qt(argc, argv, std::move(job));
#else
  (void)argc;
  (void)argv;
  (void)kind;
#endif
  ConsoleUi::Options o;
  o.terminal = isatty(STDOUT_FILENO) == 1;
  ConsoleUi console(std::cin, std::cout, o);
  return job(console);
}

}  // namespace ui
