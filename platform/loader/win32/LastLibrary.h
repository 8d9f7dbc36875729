#pragma once
// What the guard's last words name: the program, and the library that the
// loader loaded or released last. The guard writes them when a fault ends the
// process outside any library call, and when a library ends the process in a
// way that cannot be taken back. Nothing here allocates or takes a lock, so
// an exception filter may read it.

#include <atomic>
#include <cstddef>

namespace loader::win32 {

// What happened last to the library that LastLibrary names.
enum class LibraryEvent { None, Loaded, Released };

// The record behind the calls below, in a form that another process can
// read from a page both map (Watcher.h).
struct LastWords {
    std::atomic<LibraryEvent> event;
    std::atomic<bool> lineWritten;  // WriteProgramLine has written a line
    char name[260];                 // the file name; "" before the first event
};

// From now on the record lives in `page`, which takes over what it holds.
// Called once at start-up, before the first event.
void KeepLastWordsIn(LastWords* page) noexcept;

struct LastLibrary {
    LibraryEvent event;
    const char* name;  // The file name; "" before the first event.
};

// The file name part of a path; calls nothing, so a filter may use it.
const char* FileNamePart(const char* path) noexcept;

// Called by the loader just before it loads or releases a library, by name or path.
void NoteLibraryEvent(LibraryEvent event, const char* library) noexcept;

LastLibrary LastLibraryEvent() noexcept;

// What a closing line says of the last library: "; the library last loaded
// was ", "; the library last released was ", each to be followed by its name,
// or "; no library had been loaded". Calls nothing.
const char* LastLibraryClause(LibraryEvent event) noexcept;

// Writes the text, a whole line with its line break, to standard error, and
// notes in the record that the process wrote its last words itself.
void WriteLastLine(const char* text, std::size_t length) noexcept;

// Writes "<program>: <text>" and a line break, as WriteLastLine does, the
// program named by its executable's file name without its extension.
void WriteProgramLine(const char* text) noexcept;

}  // namespace loader::win32
