#pragma once
// Where the forms layer hands an event to the program's handler.

#include <functional>

namespace forms {

// Runs an event handler. An exception that leaves it is shown by the default
// exception display, so that the message loop goes on.
void Dispatch(const std::function<void()>& handler);

}  // namespace forms
