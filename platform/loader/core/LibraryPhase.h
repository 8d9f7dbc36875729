#pragma once
// The loader's marks for a library's start-up and shutdown, which the fault
// guard reads when a fault arrives while no call is guarded.
//
// A crash in a library's start-up or shutdown code runs inside the system's
// loader while it holds its own lock and cannot be survived. Where the system
// leaves such a fault to the process, the process ends at once with one line
// on standard error that names the library and the fault, "Quilmet.Dll crashed
// in its start-up: <the fault's text>" (or "shutdown").
//
// Private to the loader: the program never marks a phase itself.

namespace loader {

// Which part of a library's life the system's loader is running.
enum class LibraryPhase {
    StartUp,   // inside the load: the library's constructors
    Shutdown,  // inside the release: the library's destructors
};

// Marks, for the life of the object, that this thread is opening or closing
// the named library. The mark keeps a pointer to the caller's name, not a
// copy: it is made twice on every press. Marks nest; the innermost one counts.
// Each backend defines these members with the rest of its guard.
class LibraryPhaseMark {
public:
    // `library` is the library's name or path; it must outlive the mark.
    LibraryPhaseMark(LibraryPhase phase, const char* library) noexcept;
    LibraryPhaseMark(const LibraryPhaseMark&) = delete;
    LibraryPhaseMark& operator=(const LibraryPhaseMark&) = delete;
    ~LibraryPhaseMark();

    LibraryPhase phase() const { return phase_; }

    // The file name part of the library's path. Calls nothing; safe in a
    // signal handler or an exception filter.
    const char* name() const;

private:
    LibraryPhase phase_;
    const char* library_;
    const LibraryPhaseMark* outer_;
};

}  // namespace loader
