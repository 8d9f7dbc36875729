// The settings a library may change here: the process's locale, the calling
// thread's locale (the harness's threads use the process's) and SIGPIPE's
// disposition. When nothing changed, putting them back costs a read of
// glibc's count of locale changes and of the thread's locale, and one system
// call that reads SIGPIPE's handler.

#include "LibraryCode.h"

#include <dlfcn.h>
#include <locale.h>
#include <signal.h>

#include <atomic>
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

// The settings kept, or null before KeepProcessSettings. Written once at
// start-up, before any library runs, and only read after that, as is
// g_localeChanges: the settings are the process's.
const KeptSettings* g_kept = nullptr;

// glibc's count of changes to the process's locale, or null where the C
// library has none. setlocale adds one to it whenever it changes any category
// (textdomain and bindtextdomain do too), so that gettext's catalogue cache
// notices a new locale; it is an exported variable of glibc's for that
// reason. A count unchanged since the locale was last found to be the kept
// one means that no setlocale has changed it since.
const int* g_localeChanges = nullptr;

// The count as it was when the locale was last found to be the kept one.
std::atomic<int> g_localeChangesChecked{0};

// glibc adds to the count after it has put the new locale in place, so a
// count read before the locale's name belongs to a name at least that new.
int LocaleChanges()
{
    return __atomic_load_n(g_localeChanges, __ATOMIC_ACQUIRE);
}

// In glibc, setlocale(LC_ALL, NULL) reads a pointer. Its name is compared, not
// the pointer: once a library has changed the locale, glibc may put a new name
// where the old one was freed. The name is read only when glibc's count of
// changes moved, or where there is no such count.
void PutBackLocale(const KeptSettings& kept)
{
    if (uselocale(locale_t(nullptr)) != LC_GLOBAL_LOCALE)
        uselocale(LC_GLOBAL_LOCALE);
    const int changes = g_localeChanges != nullptr ? LocaleChanges() : 0;
    if (g_localeChanges != nullptr && changes == g_localeChangesChecked.load(std::memory_order_relaxed))
        return;
    const char* now = std::setlocale(LC_ALL, nullptr);
    if (now == nullptr || std::strcmp(now, kept.locale.c_str()) != 0) {
        // Putting it back counts as a change too; the next piece's check
        // finds the kept name and notes the count then.
        std::setlocale(LC_ALL, kept.locale.c_str());
        return;
    }
    if (g_localeChanges != nullptr)
        g_localeChangesChecked.store(changes, std::memory_order_relaxed);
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
    static const KeptSettings kept = [] {
        KeptSettings taken = Take();
        // The count is taken with the locale it belongs to.
        g_localeChanges = static_cast<const int*>(dlsym(RTLD_DEFAULT, "_nl_msg_cat_cntr"));
        if (g_localeChanges != nullptr)
            g_localeChangesChecked.store(LocaleChanges(), std::memory_order_relaxed);
        return taken;
    }();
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
