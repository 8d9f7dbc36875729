#pragma once
// One piece of library code as the loader runs it: a library's start-up, its
// call, or its shutdown.
//
// A LibraryCodeScope is made just before the piece runs and ends just after it.
// Its end puts back what the library may have changed of the settings kept by
// loader::KeepProcessSettings (loader/ProcessSettings.h). Each backend says
// which settings those are and what it costs when nothing changed.

namespace loader {

class LibraryCodeScope {
public:
    LibraryCodeScope() = default;
    ~LibraryCodeScope();
    LibraryCodeScope(const LibraryCodeScope&) = delete;
    LibraryCodeScope& operator=(const LibraryCodeScope&) = delete;
};

}  // namespace loader
