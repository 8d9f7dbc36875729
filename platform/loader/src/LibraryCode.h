#pragma once
// One piece of library code as the loader runs it: a library's start-up inside
// dlopen, its call, or its shutdown inside dlclose.
//
// A LibraryCodeScope is made just before the piece runs and ends just after it.
// Its end puts back what the library may have changed of the settings kept by
// loader::KeepProcessSettings (loader/ProcessSettings.h): the process's locale,
// the calling thread's locale (the harness's threads use the process's) and
// SIGPIPE's disposition. When nothing changed, that costs two reads of glibc's
// locale state, one string comparison and one system call that reads
// SIGPIPE's handler; nothing is allocated.

namespace loader {

class LibraryCodeScope {
public:
    LibraryCodeScope() = default;
    ~LibraryCodeScope();
    LibraryCodeScope(const LibraryCodeScope&) = delete;
    LibraryCodeScope& operator=(const LibraryCodeScope&) = delete;
};

}  // namespace loader
