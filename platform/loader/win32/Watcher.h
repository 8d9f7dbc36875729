#pragma once
// A second process that says how the harness ended when nothing inside the
// harness could: a library's __fastfail ends the process at once, without
// running any handler of the process, and a library that ends the process
// through a call the loader does not stand in for ends it unexplained.
//
// The watcher is the harness's own executable, started once more before the
// first load with an argument of its own, "--harness-watcher"; before
// anything else of the program runs, it waits for the harness to end. When
// the harness ended without writing a last line of its own, with a fast
// fail's status or while a library was loaded, the watcher writes the line
// for it to the same standard error: "Harness: a fast fail (__fastfail,
// status 0xC0000409) ended the process, which runs no code of the process;
// the library last loaded was Quilmet.Dll". What the line names comes from
// the last-library record (LastLibrary.h), which lives in a page that both
// processes map.

namespace loader::win32::watcher {

// Moves the last-library record to a page that the watcher will share. At
// start-up, before the first library event; once per process.
void Start() noexcept;

// Starts the watching process, the first time only: called before each load,
// so that what a library does is watched from its first load on, while the
// harness's start-up does not wait for a second process. Without the page or
// the process, nothing is watched.
void EnsureStarted() noexcept;

}  // namespace loader::win32::watcher
