#pragma once
// Where the forms layer hands an event to the program's handler.

#include <functional>

namespace forms {

// Runs an event handler. An exception that leaves it is shown by the default
// exception display, so that the message loop goes on. Then what the loader
// has to tell about the libraries the handler released (loader::TakeReleaseNotice)
// is shown in a warning box captioned with the title.
void Dispatch(const std::function<void()>& handler);

}  // namespace forms
