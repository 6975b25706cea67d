// The program's window, kept in a module of its own (yearmove_qt.so beside
// the executable) and loaded on first use, so that runs that show no window
// (batch runs, commands, --help) never load the window toolkit.
//
// The module is looked for only in the folder of the running executable
// (/proc/self/exe), never through the working folder or the environment.
// It resolves the framework's symbols from the executable, which exports
// them, so there is one copy of the framework's state.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "platform/ui_run.h"

namespace ui {

inline constexpr const char* kWindowModuleFile = "yearmove_qt.so";

// The module's one C entry, ym_window_run(), hands back its runner.
using WindowRunFn = int (*)(int argc, char** argv, std::function<int(Ui&)> job);
inline constexpr const char* kWindowModuleEntry = "ym_window_run";

// Path of the module beside the running executable; empty when the
// executable's own path cannot be read.
std::string window_module_path();

// Whether the module's file is there; loads nothing.
bool window_module_present();

// Loads the module (once per process) and returns its runner. Empty when
// there is no module, or when it cannot be loaded: that is said once on err.
WindowRun load_window_module(std::ostream& err);

}  // namespace ui
