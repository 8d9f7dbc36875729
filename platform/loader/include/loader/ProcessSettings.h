#pragma once
// The process-wide settings that belong to the harness, not to the libraries it
// loads.
//
// KeepProcessSettings is called once at start-up, before any library is loaded.
// It takes the working directory out of the system's library search, where
// the system's search would look there, and it takes the settings in force
// when it is called as the harness's own. From then on the loader puts back
// whatever of them a library changed, after each piece of library code it
// runs: the library's start-up inside LoadLibraryA, its call inside
// loader::CallForText and its shutdown inside FreeLibrary. Until it is called,
// nothing is put back.
//
// Which settings those are depends on what library code can change that the
// harness relies on:
// - where the process's 8-bit text depends on the C library's locale and
//   broken pipes raise a signal: the locale (setlocale of any category, or
//   uselocale on the calling thread) and the disposition of SIGPIPE; the
//   calling thread's locale goes back to what it was before the piece ran;
// - where the system keeps a folder of its own in the library search of the
//   process: that folder, which a library may set or reset to bring the
//   working directory back into the search. Where the system runs a
//   library's start-up and shutdown inside its own calls, only the library's
//   call is followed by the check.
//
// Not covered: settings that a thread the library left running changes later.

namespace loader {

// Called once at start-up, after the run-time library has set the locale and
// SIGPIPE's disposition and before any library is loaded; later calls change
// nothing. Throws std::system_error when the library search cannot be made safe.
void KeepProcessSettings();

}  // namespace loader
