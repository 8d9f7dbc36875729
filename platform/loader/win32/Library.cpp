#include <windows.h>

#include "Library.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "LastLibrary.h"
#include "Leftovers.h"
#include "LibraryCode.h"
#include "LibraryPhase.h"
#include "LibraryWatch.h"
#include "Notices.h"
#include "StayText.h"
#include "Unload.h"
#include "Watcher.h"
#include "loader/Loader.h"

namespace loader::win32 {

namespace {

using notices::Kind;

std::wstring Widened(const char* text)
{
    const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(size > 0 ? size : 1, L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size);
    wide.resize(wide.find(L'\0'));
    return wide;
}

bool IsBareName(const std::wstring& name)
{
    return name.find_first_of(L"\\/:") == std::wstring::npos;
}

bool IsFullPath(const std::wstring& path)
{
    return (path.size() > 2 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) || path.starts_with(L"\\\\") ||
           path.starts_with(L"//");
}

// What LoadLibraryExW gets for a name: a bare name by its full path beside
// the executable, and a full path with its own folder first in the search for
// what it needs. Anything else goes to the system's search as it is.
struct Target {
    std::wstring path;
    DWORD flags = 0;
};

constexpr DWORD kOwnFolderFirst = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

Target TargetOf(const std::wstring& name)
{
    if (IsBareName(name)) {
        static const std::wstring folder = ExecutableDirectory().wstring();
        return {folder + L"\\" + name, kOwnFolderFirst};
    }
    return {name, IsFullPath(name) ? kOwnFolderFirst : 0};
}

// Loads the target. A bare name that no file beside the executable has goes
// to the system's search; one that lies there is loaded from there or fails
// to load. Whether the file is there is asked only when the load failed.
HMODULE LoadTarget(const std::wstring& name, const Target& target)
{
    HMODULE module = LoadLibraryExW(target.path.c_str(), nullptr, target.flags);
    if (module != nullptr || !IsBareName(name))
        return module;
    const DWORD error = GetLastError();
    if (GetFileAttributesW(target.path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        SetLastError(error);
        return nullptr;
    }
    return LoadLibraryExW(name.c_str(), nullptr, 0);
}

// Which file a copy in memory came from.
struct FileIdentity {
    BY_HANDLE_FILE_INFORMATION information{};
    bool known = false;

    bool operator==(const FileIdentity& other) const
    {
        const auto& a = information;
        const auto& b = other.information;
        return known == other.known && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
               a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow &&
               a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
               CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0;
    }
};

FileIdentity IdentityOf(HMODULE module)
{
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH + 1);
    FileIdentity identity;
    if (length == 0 || length > MAX_PATH)
        return identity;
    HANDLE opened = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                0, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return identity;
    const OwnedHandle file(opened);
    identity.known = GetFileInformationByHandle(file.get(), &identity.information) != 0;
    return identity;
}

// What the loader knows of a library beyond the watch's record: how often
// the program opened it, whether its last reference waits for its threads on
// the loader's thread, and, once it stayed in memory, which file that copy
// came from. The loader's thread ends these records too, hence the lock.
struct Opened {
    HMODULE module;
    int references;
    bool kept;
    FileIdentity stayedFrom;
};

struct OpenLibraries {
    std::mutex lock;
    std::vector<Opened> opened;

    Opened* Find(HMODULE module)
    {
        for (Opened& entry : opened) {
            if (entry.module == module)
                return &entry;
        }
        return nullptr;
    }
};

// Never destroyed: the loader's thread may end a record while the process ends.
OpenLibraries& Libraries()
{
    static auto* libraries = new OpenLibraries;
    return *libraries;
}

// A new reference to a library: the first starts its watch, and one to a
// copy that stayed in memory is told when the file has been replaced since.
void NoteOpened(HMODULE module, const std::string& name)
{
    bool replaced = false;
    {
        OpenLibraries& libraries = Libraries();
        const std::lock_guard lock(libraries.lock);
        if (Opened* opened = libraries.Find(module)) {
            ++opened->references;
            replaced = opened->stayedFrom.known && !(IdentityOf(module) == opened->stayedFrom);
        } else {
            libraries.opened.push_back({module, 1, false, {}});
            watch::Start(module, name);
        }
    }
    if (replaced)
        notices::Tell(residency::ReplacedNotice(name));
}

// Drops the program's reference. True when it was the last one and the
// library is not kept already.
bool LastReference(HMODULE module)
{
    OpenLibraries& libraries = Libraries();
    const std::lock_guard lock(libraries.lock);
    Opened* opened = libraries.Find(module);
    return opened != nullptr && --opened->references == 0 && !opened->kept;
}

// Marks that the library's last reference waits for its threads on the
// loader's thread; Released ends the mark.
void MarkKept(HMODULE module)
{
    OpenLibraries& libraries = Libraries();
    const std::lock_guard lock(libraries.lock);
    if (Opened* opened = libraries.Find(module))
        opened->kept = true;
}

std::string NameOf(HMODULE module)
{
    const std::lock_guard lock(watch::Lock());
    const LibraryRecord* record = watch::Find(module);
    return record != nullptr ? record->name : "The library";
}

// The folders the library added to the search, removed once it is gone.
void RemoveFolders(HMODULE module, const std::string& name)
{
    std::vector<DLL_DIRECTORY_COOKIE> folders;
    {
        const std::lock_guard lock(watch::Lock());
        if (LibraryRecord* record = watch::Find(module))
            folders = std::exchange(record->folders, {});
    }
    bool removed = false;
    for (DLL_DIRECTORY_COOKIE folder : folders)
        removed = RemoveDllDirectory(folder) || removed;
    if (removed)
        notices::TellOnce(Kind::SearchFolder, name + " left a folder in the library search. The harness removed it "
                                                     "after unloading the library.");
}

// Why a library is still in memory after its last release, as far as its
// own calls tell.
std::vector<std::string> ReasonsToStay(HMODULE module)
{
    const std::lock_guard lock(watch::Lock());
    const LibraryRecord* record = watch::Find(module);
    std::vector<std::string> reasons;
    if (record != nullptr && record->pinned)
        reasons.emplace_back("it pinned itself in memory (GetModuleHandleEx with the pin flag)");
    if (record != nullptr && record->selfReferences > 0)
        reasons.emplace_back("it holds a reference to itself (GetModuleHandleEx), as a thread-local object with a "
                             "destructor does until the thread that made it ends");
    if (reasons.empty())
        reasons.emplace_back("something else in the process still holds it");
    return reasons;
}

// After the last release: the library gone, or staying for reasons of its own.
void Released(HMODULE module, const std::string& name, unload::Outcome outcome)
{
    RemoveFolders(module, name);
    OpenLibraries& libraries = Libraries();
    if (outcome == unload::Outcome::Unloaded) {
        {
            const std::lock_guard lock(libraries.lock);
            std::erase_if(libraries.opened, [module](const Opened& opened) { return opened.module == module; });
        }
        watch::Stop(module);
        return;
    }
    {
        const std::lock_guard lock(libraries.lock);
        if (Opened* opened = libraries.Find(module)) {
            opened->kept = false;
            opened->stayedFrom = IdentityOf(module);
        }
    }
    notices::TellOnce(Kind::StaysLoaded, residency::StayNotice(name, ReasonsToStay(module)));
}

// Ends the threads that the library started while it was being unloaded and
// that still run, and says so: a shutdown that waits for a thread of its own
// waits for good, since a new thread needs the loader lock, which the unload
// holds, before it runs any code. True when there was such a thread. Runs
// while the unload overruns its limit.
bool EndShutdownThreads(HMODULE module, const std::string& name)
{
    std::vector<OwnedHandle> threads;
    {
        const std::lock_guard lock(watch::Lock());
        if (LibraryRecord* record = watch::Find(module))
            threads = std::exchange(record->threads, {});
    }
    bool ended = false;
    for (const OwnedHandle& thread : threads) {
        if (WaitForSingleObject(thread.get(), 0) == WAIT_TIMEOUT)
            ended = TerminateThread(thread.get(), ERROR_TIMEOUT) || ended;
    }
    if (ended)
        notices::Tell(name + " did not finish unloading within 5 seconds: its shutdown code waited for a thread it "
                             "had started, which cannot run while a library is being unloaded. The harness ended "
                             "that thread, and the library was unloaded.");
    return ended;
}

}  // namespace

HINSTANCE__* OpenLibrary(const char* name)
{
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string fileName = win32::FileNamePart(name);
    const std::wstring wideName = Widened(name);
    const Target target = TargetOf(wideName);
    watcher::EnsureStarted();
    NoteLibraryEvent(LibraryEvent::Loaded, name);
    HMODULE module = nullptr;
    DWORD error = ERROR_SUCCESS;
    {
        const LibraryPhaseMark mark(LibraryPhase::StartUp, name);
        const LibraryCodeScope libraryCode;
        module = LoadTarget(wideName, target);
        error = GetLastError();
    }
    if (module != nullptr)
        NoteOpened(module, fileName);
    SetLastError(error);
    return module;
}

AnyFunction ExportOf(HINSTANCE__* library, const char* name)
{
    return reinterpret_cast<AnyFunction>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

bool ReleaseLibrary(HINSTANCE__* library)
{
    if (!LastReference(library))
        return ::FreeLibrary(library) != 0;

    const std::string name = NameOf(library);
    NoteLibraryEvent(LibraryEvent::Released, name.c_str());
    std::vector<OwnedHandle> running = RemoveLeftovers(library);
    unload::AtLimit endShutdownThreads = [library, name] { return EndShutdownThreads(library, name); };
    if (!running.empty()) {
        notices::TellOnce(Kind::Thread, name + " left a thread running. The harness keeps the library loaded until "
                                               "the thread ends.");
        MarkKept(library);
        unload::ReleaseAfter(library, name, std::move(running), std::move(endShutdownThreads),
                             [library, name](unload::Outcome outcome) { Released(library, name, outcome); });
        return true;
    }
    Released(library, name, unload::Release(library, name.c_str(), endShutdownThreads));
    return true;
}

}  // namespace loader::win32

std::optional<std::string> loader::TakeReleaseNotice()
{
    return win32::notices::Take();
}
