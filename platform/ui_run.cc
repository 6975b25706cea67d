/*
 * Chooses the window or the console for the run, hands it the job and returns the job's result.
 */
#include "platform/ui_run.h"

#include <unistd.h>

#include <iostream>

#include "platform/ui_console.h"

namespace ui {

int run_ui(int argc, char** argv, const std::string& flag, const WindowRun& window, std::function<int(Ui&)> job) {
  const bool have_window = bool(window);
  bool bad = false;
  UiKind kind = choose_ui(flag, have_window, &bad);
  if (bad) std::cerr << "yearmove: neznámé rozhraní --ui=" << flag << "\n";
  if (flag == "qt" && !have_window) std::cerr << "yearmove: okno Qt není k dispozici\n";
  // Testing have_window as well keeps an empty std::function from being called, which would throw;
  // the console takes the job instead.
  if (kind == UiKind::kQt && have_window) return window(argc, argv, std::move(job));
  ConsoleUi::Options o;
  o.terminal = isatty(STDOUT_FILENO) == 1;
  ConsoleUi console(std::cin, std::cout, o);
  return job(console);
}

}  // namespace ui
