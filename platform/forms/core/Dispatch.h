#pragma once
// Where the forms layer hands an event to the program's handler.

#include <functional>

class TApplication;

namespace forms {

// Runs an event handler for `application`. An exception that leaves it is shown
// by the application's default exception display, so that the message loop goes
// on. Then what the loader has to tell about the libraries the handler released
// (loader::TakeReleaseNotice) is shown in a warning box captioned with the
// application's title. Without an application the failure goes to standard
// error and the notices wait.
void Dispatch(const std::function<void()>& handler, TApplication* application);

}  // namespace forms
