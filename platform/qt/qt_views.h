// Dialog views of the Qt window; GUI thread only.
#pragma once

#include <string>

#include "platform/form.h"
#include "platform/ui.h"

class QWidget;

namespace ui::qt {

// The form as a modal dialog; returns when the form is released. Rethrows
// an error that a handler raised.
void show_form_dialog(Form& form, QWidget* parent);
// The table in an editable grid; returns when the operator closes it.
void show_browse_dialog(BrowseSource& src, const std::string& caption, QWidget* parent);

// Object names of the widgets, for tests that drive them: a control's
// widget is named after the control; a path's text box too, its button
// name + "_btn"; the browse grid "browse_grid", its button "browse_close".

}  // namespace ui::qt
