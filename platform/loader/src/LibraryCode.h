#pragma once
// One piece of library code as the loader runs it: a library's start-up inside
// dlopen, its call, or its shutdown inside dlclose.
//
// A LibraryCodeScope is made just before the piece runs and ends just after it.
// Its end puts back what the library may have changed of the settings kept by
// loader::KeepProcessSettings (loader/ProcessSettings.h): the process's locale,
// the calling thread's locale and SIGPIPE's disposition. When nothing changed,
// that costs a string comparison, a thread-local read and one sigaction call;
// nothing is allocated.

#include <locale.h>

namespace loader {

class LibraryCodeScope {
public:
    LibraryCodeScope() noexcept;
    ~LibraryCodeScope();
    LibraryCodeScope(const LibraryCodeScope&) = delete;
    LibraryCodeScope& operator=(const LibraryCodeScope&) = delete;

private:
    locale_t threadLocale_;  // the calling thread's locale before the piece ran
};

}  // namespace loader
