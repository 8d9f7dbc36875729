// The settings a library may change here: the folder that the system adds to
// the library search of the process (SetDllDirectory). Setting one takes the
// working directory out of the search. The folder set is the executable's own,
// which the search looks in first anyway, so the order stays: beside the
// executable, the system's folders, PATH. An empty folder would say the same
// to Windows, but Wine takes an empty one for none and keeps searching the
// working directory. A library that resets the folder brings the working
// directory back, and one that sets it adds a folder of its own, so the
// harness's folder is put back after each piece of library code that changed
// it; when nothing changed that costs one GetDllDirectoryW. The fault guard's
// hold on the C runtime's abort() (AbortTrap.h) is taken here at start-up
// too, so that an abort() in the first DllMain meets it; the guard puts it
// back around every call.
//
// The C run-time's locale is not kept: the harness reads 8-bit text by the
// system's ANSI code page, which no library can change, and nothing of it
// depends on the run-time's locale. Broken pipes raise no signal here.

#include <windows.h>

#include "AbortTrap.h"
#include "LibraryCode.h"
#include "loader/Loader.h"
#include "loader/ProcessSettings.h"

#include <atomic>
#include <cwchar>
#include <string>
#include <system_error>

namespace {

// The folder kept, or null before KeepProcessSettings. It is the one global
// of this unit, since the setting is the process's: written once at start-up,
// before any library runs, and only read after that.
std::atomic<const std::wstring*> g_kept{nullptr};

// True when the system's folder is the kept one. A folder longer than the
// buffer differs from it anyway.
bool SearchFolderIs(const std::wstring& kept)
{
    wchar_t now[MAX_PATH + 1];
    const DWORD length = GetDllDirectoryW(DWORD(std::size(now)), now);
    return length == kept.size() && std::wmemcmp(now, kept.data(), length) == 0;
}

}  // namespace

void loader::KeepProcessSettings()
{
    static const std::wstring folder = ExecutableDirectory().wstring();
    if (SetDllDirectoryW(folder.c_str()) == 0)
        throw std::system_error(int(GetLastError()), std::system_category(), "SetDllDirectoryW");
    g_kept.store(&folder, std::memory_order_release);
    win32::TrapAborts();
}

loader::LibraryCodeScope::~LibraryCodeScope()
{
    const std::wstring* kept = g_kept.load(std::memory_order_acquire);
    if (kept != nullptr && !SearchFolderIs(*kept))
        SetDllDirectoryW(kept->c_str());
}
