// The settings a library may change here: the process's locale, the calling
// thread's locale (the harness's threads use the process's) and SIGPIPE's
// disposition. When nothing changed, putting them back costs two reads of
// glibc's locale state, one string comparison and one system call that reads
// SIGPIPE's handler.

#include "LibraryCode.h"

#include <locale.h>
#include <signal.h>

#include <clocale>
#include <cstring>
#include <string>

#include "KernelSignals.h"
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

// In glibc, setlocale(LC_ALL, NULL) reads a pointer. Its name is compared, not
// the pointer: once a library has changed the locale, glibc may put a new name
// where the old one was freed.
void PutBackLocale(const KeptSettings& kept)
{
    if (uselocale(locale_t(nullptr)) != LC_GLOBAL_LOCALE)
        uselocale(LC_GLOBAL_LOCALE);
    const char* now = std::setlocale(LC_ALL, nullptr);
    if (now == nullptr || std::strcmp(now, kept.locale.c_str()) != 0)
        std::setlocale(LC_ALL, kept.locale.c_str());
}

// SIGPIPE's handler as the kernel holds it; null when the query fails.
void* BrokenPipeHandler()
{
    loader::kernel::Disposition now;
    return loader::kernel::QueryDisposition(SIGPIPE, now) ? now.handler : nullptr;
}

// A handler other than the kept one means that the library installed its own
// disposition: the default action, "ignore" or a handler of its own.
void PutBackBrokenPipe(const KeptSettings& kept)
{
    if (BrokenPipeHandler() != reinterpret_cast<void*>(kept.brokenPipe.sa_handler))
        sigaction(SIGPIPE, &kept.brokenPipe, nullptr);
}

}  // namespace

void loader::KeepProcessSettings()
{
    static const KeptSettings kept = Take();
    g_kept = &kept;
}

loader::LibraryCodeScope::~LibraryCodeScope()
{
    const KeptSettings* kept = g_kept;
    if (kept == nullptr)
        return;
    PutBackLocale(*kept);
    PutBackBrokenPipe(*kept);
}
