#include "LibraryCode.h"

#include <signal.h>

#include <clocale>
#include <cstring>
#include <string>

#include "loader/ProcessSettings.h"

namespace {

// The harness's own settings, as KeepProcessSettings found them.
struct KeptSettings {
    std::string locale;  // setlocale(LC_ALL, NULL): one name, or one per category
    struct sigaction brokenPipe;
};

KeptSettings Take()
{
    KeptSettings kept{std::setlocale(LC_ALL, nullptr), {}};
    sigaction(SIGPIPE, nullptr, &kept.brokenPipe);
    return kept;
}

// The settings kept, or null before KeepProcessSettings. It is the one global
// of this unit, since the settings are the process's: written once at
// start-up, before any library runs, and only read after that.
const KeptSettings* g_kept = nullptr;

// In glibc, setlocale(LC_ALL, NULL) reads a pointer, and the names compared are
// a few dozen bytes at most.
void PutBackLocale(const std::string& kept)
{
    const char* now = std::setlocale(LC_ALL, nullptr);
    if (now == nullptr || kept != now)
        std::setlocale(LC_ALL, kept.c_str());
}

// A handler or flags other than the kept ones mean that the library installed
// its own disposition.
void PutBackBrokenPipe(const struct sigaction& kept)
{
    struct sigaction now {};
    if (sigaction(SIGPIPE, nullptr, &now) != 0)
        return;
    if (now.sa_handler != kept.sa_handler || now.sa_flags != kept.sa_flags)
        sigaction(SIGPIPE, &kept, nullptr);
}

}  // namespace

void loader::KeepProcessSettings()
{
    static const KeptSettings kept = Take();
    g_kept = &kept;
}

loader::LibraryCodeScope::LibraryCodeScope() noexcept : threadLocale_(uselocale(locale_t(nullptr))) {}

loader::LibraryCodeScope::~LibraryCodeScope()
{
    const KeptSettings* kept = g_kept;
    if (kept == nullptr)
        return;
    if (uselocale(locale_t(nullptr)) != threadLocale_)
        uselocale(threadLocale_);
    PutBackLocale(kept->locale);
    PutBackBrokenPipe(kept->brokenPipe);
}
