// The Qt 6 Widgets window of the run.
//
// The run is one sequential line of calls. run_with_qt() starts it on a
// worker thread and keeps the GUI thread for the window; the Ui handed to
// the job passes every call to the GUI thread and waits for its answer
// (blocking-queued), so the window stays responsive and shows status and
// progress while the job works. Status, progress and wait windows that do
// not hold the run are posted without waiting. Calls made on the GUI thread
// itself (a form's handler asking for a folder) run directly.
//
// Objects handed to the Ui (BrowseSource, Form and its handlers) are used on
// the GUI thread while the job's thread waits, never by both at once.
// Exceptions raised there (a handler's xb::Error) reach the job's thread.
#pragma once

#include <functional>

#include "platform/ui.h"

class QWidget;

namespace ui::qt {

// Runs job with the Qt window and returns its result. Creates the
// QApplication when there is none yet (REQUIRES: called on the main
// thread). An exception that leaves the job is rethrown here once the
// window is closed.
int run_with_qt(int argc, char** argv, std::function<int(Ui&)> job);

// A Ui that shows everything directly; REQUIRES: used on the GUI thread
// only. parent is the window that boxes belong to (may be null).
std::unique_ptr<Ui> make_direct_ui(QWidget* parent);

}  // namespace ui::qt
