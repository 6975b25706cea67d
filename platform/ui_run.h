// Starting the run with the user interface chosen on the command line
// (--ui=qt|console, "" for automatic: the window when a display is there).
// The window is the program's to give (main.cc passes the Qt view's
// runner when it is built with it); this layer knows no toolkit.
#pragma once

#include <functional>
#include <string>

#include "platform/ui.h"

namespace ui {

// Runs a job in the program's window and returns its result; empty when
// the program has no window.
using WindowRun = std::function<int(int argc, char** argv, std::function<int(Ui&)> job)>;

// Runs job with the chosen interface and returns its result: in the window
// when that is the choice, else on the console. An unknown flag or a window
// asked for but not there is reported on stderr and the automatic choice is
// taken.
int run_ui(int argc, char** argv, const std::string& flag, const WindowRun& window, std::function<int(Ui&)> job);

}  // namespace ui
