// The settings a library may change here, all put back after each piece of
// library code (its start-up, its call and its shutdown):
// - the calling thread's floating-point control: the x87 control word and
//   MXCSR, with their exception flags cleared, so that a library that
//   unmasks floating-point exceptions cannot end the harness in its own
//   arithmetic, and one that lowers the x87 precision leaves no trace;
// - the calling thread's DPI awareness, which sizes and places every later
//   window and box;
// - the calling thread's locale and the C runtime's locale and multibyte
//   code page, which msvcrt's text functions in the harness read;
// - the library search of the process: the system's default folders
//   (SetDefaultDllDirectories), which the harness sets to the application's
//   folder, the system's and the folders added to the search, so that the
//   working directory and PATH are never searched, and the DLL directory,
//   which the harness sets to its own folder. A library that changes either
//   would hide the copy beside the executable or bring another into reach.
// When nothing changed, this costs the reads of each setting and two writes
// of the floating-point control. The fault guard's hold on the C runtime's
// abort() (AbortTrap.h) is taken at start-up too, so that an abort() in the
// first DllMain meets it, and the loader's own thread (Unload.h) starts
// before any library is loaded.

#include <windows.h>

#include <locale.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <system_error>

#include "AbortTrap.h"
#include "LibraryCode.h"
#include "Unload.h"
#include "Watcher.h"
#include "loader/Loader.h"
#include "loader/ProcessSettings.h"

// msvcrt's multibyte code page, declared here: its header, mbctype.h, defines
// macros that clash with the C++ library's names.
extern "C" {
int __cdecl _getmbcp();
int __cdecl _setmbcp(int codePage);
}

namespace {

constexpr DWORD kSearch = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

// The floating-point control of the calling thread.
struct FloatControl {
    std::uint16_t x87 = 0;
    std::uint32_t sse = 0;
};

FloatControl CurrentFloatControl()
{
    FloatControl control;
    __asm__ volatile("fnstcw %0" : "=m"(control.x87));
    __asm__ volatile("stmxcsr %0" : "=m"(control.sse));
    return control;
}

// Pending x87 exceptions would fire at the next x87 instruction once
// unmasked: they are cleared before the control word goes back.
void PutBack(const FloatControl& kept)
{
    const std::uint32_t sse = kept.sse & ~std::uint32_t{0x3F};
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(kept.x87));
    __asm__ volatile("ldmxcsr %0" : : "m"(sse));
}

// The thread DPI calls, which older systems lack.
struct DpiCalls {
    using Get = DPI_AWARENESS_CONTEXT(WINAPI*)();
    using Set = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    using Equal = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT);
    Get get = nullptr;
    Set set = nullptr;
    Equal equal = nullptr;

    static DpiCalls Find()
    {
        DpiCalls calls;
        if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
            calls.get =
                reinterpret_cast<Get>(reinterpret_cast<void*>(::GetProcAddress(user, "GetThreadDpiAwarenessContext")));
            calls.set =
                reinterpret_cast<Set>(reinterpret_cast<void*>(::GetProcAddress(user, "SetThreadDpiAwarenessContext")));
            calls.equal = reinterpret_cast<Equal>(
                reinterpret_cast<void*>(::GetProcAddress(user, "AreDpiAwarenessContextsEqual")));
        }
        if (calls.get == nullptr || calls.set == nullptr || calls.equal == nullptr)
            calls = DpiCalls{};
        return calls;
    }
};

// The harness's own settings, as KeepProcessSettings found or made them.
struct KeptSettings {
    std::wstring searchFolder;
    FloatControl floatControl;
    DpiCalls dpi;
    DPI_AWARENESS_CONTEXT dpiAwareness = nullptr;
    LCID threadLocale = 0;
    std::string runtimeLocale;  // setlocale(LC_ALL, NULL)
    int multibyteCodePage = 0;
};

// The settings kept, or null before KeepProcessSettings. It is the one global
// of this unit, since the settings are the process's: written once at
// start-up, before any library runs, and only read after that.
std::atomic<const KeptSettings*> g_kept{nullptr};

KeptSettings Take()
{
    KeptSettings kept;
    kept.searchFolder = loader::ExecutableDirectory().wstring();
    kept.floatControl = CurrentFloatControl();
    kept.dpi = DpiCalls::Find();
    if (kept.dpi.get != nullptr)
        kept.dpiAwareness = kept.dpi.get();
    kept.threadLocale = GetThreadLocale();
    const char* locale = setlocale(LC_ALL, nullptr);
    kept.runtimeLocale = locale != nullptr ? locale : "C";
    kept.multibyteCodePage = _getmbcp();
    return kept;
}

// True when the system's folder is the kept one. A folder longer than the
// buffer differs from it anyway.
bool SearchFolderIs(const std::wstring& kept)
{
    wchar_t now[MAX_PATH + 1];
    const DWORD length = GetDllDirectoryW(DWORD(std::size(now)), now);
    return length == kept.size() && std::wmemcmp(now, kept.data(), length) == 0;
}

void PutBackSearch(const KeptSettings& kept)
{
    SetDefaultDllDirectories(kSearch);
    if (!SearchFolderIs(kept.searchFolder))
        SetDllDirectoryW(kept.searchFolder.c_str());
}

void PutBackDpiAwareness(const KeptSettings& kept)
{
    if (kept.dpi.get == nullptr)
        return;
    if (!kept.dpi.equal(kept.dpi.get(), kept.dpiAwareness))
        kept.dpi.set(kept.dpiAwareness);
}

void PutBackLocales(const KeptSettings& kept)
{
    if (GetThreadLocale() != kept.threadLocale)
        SetThreadLocale(kept.threadLocale);
    const char* now = setlocale(LC_ALL, nullptr);
    if (now == nullptr || std::strcmp(now, kept.runtimeLocale.c_str()) != 0)
        setlocale(LC_ALL, kept.runtimeLocale.c_str());
    if (_getmbcp() != kept.multibyteCodePage)
        _setmbcp(kept.multibyteCodePage);
}

}  // namespace

void loader::KeepProcessSettings()
{
    static const KeptSettings kept = Take();
    if (SetDefaultDllDirectories(kSearch) == 0)
        throw std::system_error(int(GetLastError()), std::system_category(), "SetDefaultDllDirectories");
    if (SetDllDirectoryW(kept.searchFolder.c_str()) == 0)
        throw std::system_error(int(GetLastError()), std::system_category(), "SetDllDirectoryW");
    g_kept.store(&kept, std::memory_order_release);
    win32::TrapAborts();
    win32::unload::Start();
    win32::watcher::Start();
}

loader::LibraryCodeScope::~LibraryCodeScope()
{
    const KeptSettings* kept = g_kept.load(std::memory_order_acquire);
    if (kept == nullptr)
        return;
    const DWORD lastError = GetLastError();
    PutBack(kept->floatControl);
    PutBackDpiAwareness(*kept);
    PutBackLocales(*kept);
    PutBackSearch(*kept);
    SetLastError(lastError);
}
