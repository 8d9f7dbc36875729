#pragma once
// What the loader has to tell the user about releases, queued for
// loader::TakeReleaseNotice. Safe to use from any thread.

#include <optional>
#include <string>

namespace loader::win32::notices {

// The kinds of things a library may leave behind, each told once per process.
enum class Kind { Window, Subclass, Timer, Hook, ExceptionHandler, Thread, SearchFolder, StaysLoaded, Count };

// Queues the text, every time.
void Tell(std::string text);

// Queues the text the first time the kind is told in the process.
void TellOnce(Kind kind, std::string text);

std::optional<std::string> Take();

}  // namespace loader::win32::notices
