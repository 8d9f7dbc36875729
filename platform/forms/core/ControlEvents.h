#pragma once
// Where an event of a control reaches the program's handler.

#include <functional>

#include "FormWindowBase.h"

namespace forms {

// Runs a control's event handler for the application: as the main form's
// command (FormWindowBase::RunCommand) when `window`, the form window that the
// control lies on, is the main form's, else as a plain event; either way
// through Dispatch. `window` is null for a control on no form's window.
void RunControlEvent(FormWindowBase* window, const std::function<void()>& handler);

}  // namespace forms
