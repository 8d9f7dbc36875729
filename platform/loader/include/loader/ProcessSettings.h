#pragma once
// The process-wide settings that belong to the harness, not to the libraries it
// loads.
//
// Library code may change settings of the whole process: the locale (setlocale
// of any category, or uselocale on the calling thread) and the disposition of
// SIGPIPE. KeepProcessSettings takes the settings in force when it is called as
// the harness's own. From then on the loader puts back whatever of them a
// library changed, after each piece of library code it runs: the library's
// start-up inside LoadLibraryA, its call inside loader::CallForText and its
// shutdown inside FreeLibrary. The calling thread's locale goes back to what it
// was before that piece ran. Until KeepProcessSettings is called, nothing is
// put back.
//
// Not covered: settings that a thread the library left running changes later.

namespace loader {

// Called once at start-up, after the run-time library has set the locale and
// SIGPIPE's disposition and before any library is loaded; later calls change
// nothing.
void KeepProcessSettings();

}  // namespace loader
