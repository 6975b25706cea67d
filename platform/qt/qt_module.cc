// The window module's entry: the executable loads yearmove_qt.so when it
// shows a window and takes the Qt view's runner from here.
#include "platform/qt/qt_ui.h"
#include "platform/window_module.h"

extern "C" __attribute__((visibility("default"))) ui::WindowRunFn ym_window_run() { return &ui::qt::run_with_qt; }
