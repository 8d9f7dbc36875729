#include "LibraryWatch.h"

#include <process.h>

#include <algorithm>

namespace loader::win32::watch {

namespace {

// The records of the libraries loaded now, the one state of the loader's that
// the whole process shares: stand-ins run on any thread of any library. It is
// never destroyed, since a library's thread may still call a stand-in while
// the process ends.
std::vector<std::unique_ptr<LibraryRecord>>& Records()
{
    // A function-local static, built on the first call by whichever thread makes it; C++ makes
    // that first build safe against a race between threads.
    static auto* records = new std::vector<std::unique_ptr<LibraryRecord>>;
    return *records;
}

// The module handle is the image's load base. SizeOfImage is reached through the DOS header's
// e_lfanew. For example, a base of 0x10000000 with SizeOfImage 0x5000 gives the range up to
// 0x10005000, so Holds(0x10004FFF) is true and Holds(0x10005000) is false.
std::uintptr_t ImageSize(HMODULE module)
{
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto& dos = *reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos.e_lfanew)->OptionalHeader.SizeOfImage;
}

// Runs `change` on the record of the library at `caller`, if any, under the lock.
template <typename Change>
void Note(const void* caller, Change change)
{
    // This meets At's rule that the lock is held. `change` runs inside the lock, so it should only
    // touch the record. An address in no record, such as the harness's own code, records nothing.
    const std::lock_guard lock(Lock());
    if (LibraryRecord* record = At(reinterpret_cast<std::uintptr_t>(caller)))
        change(*record);
}

template <typename Item>
void Drop(std::vector<Item>& items, const Item& item)
{
    // Erase-remove drops every equal entry, not only the first; an item that is absent changes
    // nothing.
    items.erase(std::remove(items.begin(), items.end(), item), items.end());
}

// Keeps a handle of the library's new thread that waits for its end, and may
// end it where the thread keeps the library's unload from finishing.
void NoteThread(const void* caller, HANDLE thread)
{
    HANDLE waitable = nullptr;
    // Null is CreateThread's and _beginthreadex's failure, INVALID_HANDLE_VALUE (-1) is
    // _beginthread's. The copy keeps the thread waitable however the caller treats its own handle,
    // with just the rights to wait on it and to end it.
    if (thread == nullptr || thread == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &waitable, SYNCHRONIZE | THREAD_TERMINATE,
                         FALSE, 0))
        return;
    // If no record holds the caller, `owned` is never moved from and the copy closes as it leaves
    // scope.
    OwnedHandle owned(waitable);
    Note(caller, [&](LibraryRecord& record) { record.threads.push_back(std::move(owned)); });
}

// Whether the library imports a call that makes windows: its DllMain may have
// made some while it loaded, before its imports were redirected.
bool ImportsWindowMaking(const Originals& originals)
{
    // Redirect leaves a slot null for an import the library lacks, so any filled slot among these
    // means it imports that call.
    constexpr Import kMaking[] = {Import::CreateWindowExA,
                                  Import::CreateWindowExW,
                                  Import::CreateDialogParamA,
                                  Import::CreateDialogParamW,
                                  Import::CreateDialogIndirectParamA,
                                  Import::CreateDialogIndirectParamW};
    return std::any_of(std::begin(kMaking), std::end(kMaking),
                       [&](Import import) { return originals[static_cast<std::size_t>(import)] != nullptr; });
}

}  // namespace

std::mutex& Lock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

LibraryRecord& Start(HMODULE module, std::string name)
{
    auto record = std::make_unique<LibraryRecord>();
    record->module = module;
    record->begin = reinterpret_cast<std::uintptr_t>(module);
    record->end = record->begin + ImageSize(module);
    record->name = std::move(name);
    Redirect(module, record->originals);
    record->touchedWindows = ImportsWindowMaking(record->originals);
    const std::lock_guard lock(Lock());
    return *Records().emplace_back(std::move(record));
}

// A linear search; the caller must hold Lock.
LibraryRecord* Find(HMODULE module)
{
    for (const auto& record : Records()) {
        if (record->module == module)
            return record.get();
    }
    return nullptr;
}

// Returns the first record whose [begin, end) range holds the address. A return address inside a
// library's image picks that library.
LibraryRecord* At(std::uintptr_t address)
{
    for (const auto& record : Records()) {
        if (record->Holds(address))
            return record.get();
    }
    return nullptr;
}

void Stop(HMODULE module)
{
    std::unique_ptr<LibraryRecord> gone;
    {
        const std::lock_guard lock(Lock());
        auto& records = Records();
        const auto found = std::find_if(records.begin(), records.end(),
                                        [module](const auto& record) { return record->module == module; });
        // An unknown module, such as a second Stop for the same one, returns with nothing changed.
        if (found == records.end())
            return;
        // Moved out under the lock, so that the record is destroyed only after the lock_guard's
        // scope ends.
        gone = std::move(*found);
        records.erase(found);
    }
    // Its thread handles close here, outside the lock.
}

DLL_DIRECTORY_COOKIE WINAPI AddDllDirectory(PCWSTR folder)
{
    // __builtin_return_address(0) is the address in the calling code just past this call, so it
    // lies inside the caller's image.
    DLL_DIRECTORY_COOKIE cookie = ::AddDllDirectory(folder);
    if (cookie != nullptr)
        Note(__builtin_return_address(0), [cookie](LibraryRecord& record) { record.folders.push_back(cookie); });
    return cookie;
}

BOOL WINAPI RemoveDllDirectory(DLL_DIRECTORY_COOKIE cookie)
{
    // The cookie is dropped before the system call, so it leaves the record even when the removal
    // fails.
    Note(__builtin_return_address(0), [cookie](LibraryRecord& record) { Drop(record.folders, cookie); });
    return ::RemoveDllDirectory(cookie);
}

PVOID WINAPI AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler)
{
    PVOID handle = ::AddVectoredExceptionHandler(first, handler);
    // Only a handle the system gave is recorded.
    if (handle != nullptr)
        Note(__builtin_return_address(0),
             [handle](LibraryRecord& record) { record.exceptionHandlers.push_back(handle); });
    return handle;
}

PVOID WINAPI AddVectoredContinueHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler)
{
    PVOID handle = ::AddVectoredContinueHandler(first, handler);
    if (handle != nullptr)
        Note(__builtin_return_address(0),
             [handle](LibraryRecord& record) { record.continueHandlers.push_back(handle); });
    return handle;
}

ULONG WINAPI RemoveVectoredExceptionHandler(PVOID handle)
{
    // Dropped before the system call, so it leaves the record even when the removal fails.
    Note(__builtin_return_address(0), [handle](LibraryRecord& record) { Drop(record.exceptionHandlers, handle); });
    return ::RemoveVectoredExceptionHandler(handle);
}

ULONG WINAPI RemoveVectoredContinueHandler(PVOID handle)
{
    Note(__builtin_return_address(0), [handle](LibraryRecord& record) { Drop(record.continueHandlers, handle); });
    return ::RemoveVectoredContinueHandler(handle);
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD flags, LPDWORD id)
{
    // Flags and id pass through unchanged; a thread made suspended is recorded like any other.
    HANDLE thread = ::CreateThread(security, stack, start, parameter, flags, id);
    NoteThread(__builtin_return_address(0), thread);
    return thread;
}

std::uintptr_t __cdecl BeginThread(void(__cdecl* start)(void*), unsigned stack, void* parameter)
{
    const void* caller = __builtin_return_address(0);
    // Calls the _beginthread that the calling library's own slot held, which may belong to another
    // C runtime than this build's. &::_beginthread is used only when no record gives one.
    const auto original = OriginalOf(Import::BeginThread, caller, &::_beginthread);
    const std::uintptr_t thread = original(start, stack, parameter);
    // The handle closes itself as the thread ends, maybe before it is copied
    // here; then there is no thread left to wait for.
    NoteThread(caller, reinterpret_cast<HANDLE>(thread));
    return thread;
}

std::uintptr_t __cdecl BeginThreadEx(void* security, unsigned stack, unsigned(__stdcall* start)(void*), void* parameter,
                                     unsigned flags, unsigned* id)
{
    const void* caller = __builtin_return_address(0);
    const auto original = OriginalOf(Import::BeginThreadEx, caller, &::_beginthreadex);
    const std::uintptr_t thread = original(security, stack, start, parameter, flags, id);
    // _beginthreadex returns 0 on failure, which NoteThread turns away as null.
    NoteThread(caller, reinterpret_cast<HANDLE>(thread));
    return thread;
}

// A reference that a library takes to a module: to itself, it keeps the
// library in memory after the program's release.
void NoteModuleReference(const void* caller, DWORD flags, HMODULE module)
{
    // This flag takes no reference, so there is nothing to count.
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) != 0)
        return;
    const std::lock_guard lock(Lock());
    // Counts only a reference that a library takes to itself: library A taking a handle to library
    // B fails the Holds check and is ignored. A pin sets `pinned`; each other call adds one to
    // selfReferences.
    LibraryRecord* record = Find(module);
    if (record == nullptr || !record->Holds(reinterpret_cast<std::uintptr_t>(caller)))
        return;
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0)
        record->pinned = true;
    else
        ++record->selfReferences;
}

BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module)
{
    const BOOL found = ::GetModuleHandleExA(flags, name, module);
    // *module is read only when the call succeeded.
    if (found)
        NoteModuleReference(__builtin_return_address(0), flags, *module);
    return found;
}

BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module)
{
    const BOOL found = ::GetModuleHandleExW(flags, name, module);
    if (found)
        NoteModuleReference(__builtin_return_address(0), flags, *module);
    return found;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name)
{
    const FARPROC found = ::GetProcAddress(module, name);
    // StandInFor is asked only when the system found the export; otherwise the system's result
    // goes back unchanged.
    const std::optional<StandInMatch> standIn = found != nullptr ? StandInFor(module, name) : std::nullopt;
    if (!standIn)
        return found;
    Note(__builtin_return_address(0), [&](LibraryRecord& record) {
        FARPROC& original = record.originals[static_cast<std::size_t>(standIn->import)];
        if (original == nullptr)
            original = found;
    });
    return standIn->address;
}

// Marks that the library at `caller` made windows or changed a procedure.
void NoteWindows(const void* caller)
{
    Note(caller, [](LibraryRecord& record) { record.touchedWindows = true; });
}

HWND WINAPI CreateWindowExA(DWORD style, LPCSTR className, LPCSTR title, DWORD windowStyle, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter)
{
    // Marked before the call, so the record is set even when the creation fails.
    NoteWindows(__builtin_return_address(0));
    return ::CreateWindowExA(style, className, title, windowStyle, x, y, width, height, parent, menu, instance,
                             parameter);
}

HWND WINAPI CreateWindowExW(DWORD style, LPCWSTR className, LPCWSTR title, DWORD windowStyle, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter)
{
    NoteWindows(__builtin_return_address(0));
    return ::CreateWindowExW(style, className, title, windowStyle, x, y, width, height, parent, menu, instance,
                             parameter);
}

HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC procedure, LPARAM parameter)
{
    NoteWindows(__builtin_return_address(0));
    return ::CreateDialogParamA(instance, name, parent, procedure, parameter);
}

HWND WINAPI CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC procedure, LPARAM parameter)
{
    NoteWindows(__builtin_return_address(0));
    return ::CreateDialogParamW(instance, name, parent, procedure, parameter);
}

HWND WINAPI CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA layout, HWND parent, DLGPROC procedure,
                                       LPARAM parameter)
{
    NoteWindows(__builtin_return_address(0));
    return ::CreateDialogIndirectParamA(instance, layout, parent, procedure, parameter);
}

HWND WINAPI CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW layout, HWND parent, DLGPROC procedure,
                                       LPARAM parameter)
{
    NoteWindows(__builtin_return_address(0));
    return ::CreateDialogIndirectParamW(instance, layout, parent, procedure, parameter);
}

// Any index: a window's procedure and a dialog's are both such values.
LONG WINAPI SetWindowLongA(HWND window, int index, LONG value)
{
    // Marked before the call, whatever the index or the result.
    NoteWindows(__builtin_return_address(0));
    return ::SetWindowLongA(window, index, value);
}

LONG WINAPI SetWindowLongW(HWND window, int index, LONG value)
{
    NoteWindows(__builtin_return_address(0));
    return ::SetWindowLongW(window, index, value);
}

#if defined(_WIN64)
LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value)
{
    NoteWindows(__builtin_return_address(0));
    return ::SetWindowLongPtrA(window, index, value);
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value)
{
    NoteWindows(__builtin_return_address(0));
    return ::SetWindowLongPtrW(window, index, value);
}
#endif

UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC procedure)
{
    const UINT_PTR set = ::SetTimer(window, id, milliseconds, procedure);
    if (set != 0) {
        // A timer with a window is known by (window, id). Without one the system picks the id and
        // returns it. For example, SetTimer(null, 0, 100, proc) returning 0x7FFE is stored as
        // (null, 0x7FFE), which KillTimer(null, 0x7FFE) later drops.
        const std::pair timer(window, window != nullptr ? id : set);
        Note(__builtin_return_address(0), [&](LibraryRecord& record) {
            // Setting the same timer again replaces its entry instead of adding a duplicate.
            Drop(record.timers, timer);
            record.timers.push_back(timer);
        });
    }
    return set;
}

BOOL WINAPI KillTimer(HWND window, UINT_PTR id)
{
    // The entry is dropped before the system call, whatever KillTimer returns.
    Note(__builtin_return_address(0), [&](LibraryRecord& record) { Drop(record.timers, std::pair(window, id)); });
    return ::KillTimer(window, id);
}

HHOOK WINAPI SetWindowsHookExA(int kind, HOOKPROC procedure, HINSTANCE module, DWORD thread)
{
    // Only a hook the system made is recorded.
    HHOOK hook = ::SetWindowsHookExA(kind, procedure, module, thread);
    if (hook != nullptr)
        Note(__builtin_return_address(0), [hook](LibraryRecord& record) { record.hooks.push_back(hook); });
    return hook;
}

HHOOK WINAPI SetWindowsHookExW(int kind, HOOKPROC procedure, HINSTANCE module, DWORD thread)
{
    HHOOK hook = ::SetWindowsHookExW(kind, procedure, module, thread);
    if (hook != nullptr)
        Note(__builtin_return_address(0), [hook](LibraryRecord& record) { record.hooks.push_back(hook); });
    return hook;
}

BOOL WINAPI UnhookWindowsHookEx(HHOOK hook)
{
    // Dropped before the call, so the record forgets the hook even if unhooking fails.
    Note(__builtin_return_address(0), [hook](LibraryRecord& record) { Drop(record.hooks, hook); });
    return ::UnhookWindowsHookEx(hook);
}

}  // namespace loader::win32::watch
