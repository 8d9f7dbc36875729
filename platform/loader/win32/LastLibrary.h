#pragma once
// What the guard's last words name: the program, and the library that the
// loader loaded or released last. The guard writes them when a fault ends the
// process outside any library call, and when a library ends the process in a
// way that cannot be taken back. Nothing here allocates or takes a lock, so
// an exception filter may read it.

namespace loader::win32 {

// What happened last to the library that LastLibrary names.
enum class LibraryEvent { None, Loaded, Released };

struct LastLibrary {
    LibraryEvent event;
    const char* name;  // The file name; "" before the first event.
};

// The file name part of a path; calls nothing, so a filter may use it.
const char* FileNamePart(const char* path) noexcept;

// Called by the loader just before it loads or releases a library, by name or path.
void NoteLibraryEvent(LibraryEvent event, const char* library) noexcept;

LastLibrary LastLibraryEvent() noexcept;

// Writes "<program>: <text>" and a line break to standard error, the program
// named by its executable's file name without its extension.
void WriteProgramLine(const char* text) noexcept;

}  // namespace loader::win32
