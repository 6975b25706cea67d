// Qt's print support for laid-out pages: the system's printers (CUPS) with
// copies, and the print preview. GUI thread only.
#pragma once

#include "platform/print_pages.h"

class QWidget;

namespace ui::qt {

// False when the printer is not one of the system's (nothing printed).
bool print_with_qt(QWidget* parent, const PrintPages& job, bool preview);

}  // namespace ui::qt
