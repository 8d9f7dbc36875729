#pragma once
// Where an event of a control reaches the program's handler.

#include <functional>

class QWidget;

namespace forms {

// Runs a control's event handler for the application: as the main form's
// command (Command.h) when the control lies on the main form's window, else as
// a plain event; either way through Dispatch. Defined with the application
// object, which knows the main form.
void RunControlEvent(QWidget& control, const std::function<void()>& handler);

}  // namespace forms
