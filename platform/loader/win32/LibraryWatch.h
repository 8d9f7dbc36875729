#pragma once
// What each library that the loader opened does to the process through the
// functions the loader stands in for (Imports.h): the timers, hooks,
// exception handlers, search folders and threads it made, and whether it
// pinned itself. The stand-ins forward every call to the function the
// library's slot held and record the result; a release reads the records to
// undo what the library left (Leftovers.h).
//
// A stand-in learns which library called it from its return address. The
// records are shared by every thread; each stand-in calls the system first
// and takes the records' lock only to write down what it got, so that no
// thread waits for the lock while it holds the system loader's.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Imports.h"

namespace loader::win32 {

// A handle closed when the object goes.
struct CloseHandleDeleter {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, CloseHandleDeleter>;

// One library from its load to its unload.
struct LibraryRecord {
    HMODULE module = nullptr;
    std::uintptr_t begin = 0;  // The image's address range.
    std::uintptr_t end = 0;
    std::string name;  // The file name, as the program named it.
    Originals originals{};

    std::vector<std::pair<HWND, UINT_PTR>> timers;
    std::vector<HHOOK> hooks;
    std::vector<PVOID> exceptionHandlers;
    std::vector<PVOID> continueHandlers;
    std::vector<DLL_DIRECTORY_COOKIE> folders;
    std::vector<OwnedHandle> threads;
    bool pinned = false;
    // Whether it made windows or changed a window's procedure, or imports a
    // call that makes windows: only then are the thread's windows looked
    // through at its release.
    bool touchedWindows = false;
    // References the library took to itself: what a thread-local object with
    // a destructor takes on the thread that made it, until that thread ends.
    int selfReferences = 0;

    bool Holds(std::uintptr_t address) const { return address >= begin && address < end; }
};

namespace watch {

// The lock over every record.
std::mutex& Lock();

// Starts a record for a library just loaded, and redirects its imports.
// Called with the lock not held.
LibraryRecord& Start(HMODULE module, std::string name);

// The record of the loaded library, or null. Called with the lock held.
LibraryRecord* Find(HMODULE module);

// The record of the library whose image holds the address, or null. Called
// with the lock held.
LibraryRecord* At(std::uintptr_t address);

// Ends the record of a library that is gone; called with the lock not held.
void Stop(HMODULE module);

// The stand-ins, with the system's signatures.
DLL_DIRECTORY_COOKIE WINAPI AddDllDirectory(PCWSTR folder);
BOOL WINAPI RemoveDllDirectory(DLL_DIRECTORY_COOKIE cookie);
PVOID WINAPI AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler);
PVOID WINAPI AddVectoredContinueHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler);
ULONG WINAPI RemoveVectoredExceptionHandler(PVOID handle);
ULONG WINAPI RemoveVectoredContinueHandler(PVOID handle);
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD flags, LPDWORD id);
std::uintptr_t __cdecl BeginThread(void(__cdecl* start)(void*), unsigned stack, void* parameter);
std::uintptr_t __cdecl BeginThreadEx(void* security, unsigned stack, unsigned(__stdcall* start)(void*), void* parameter,
                                     unsigned flags, unsigned* id);
BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module);
BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
HWND WINAPI CreateWindowExA(DWORD style, LPCSTR className, LPCSTR title, DWORD windowStyle, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter);
HWND WINAPI CreateWindowExW(DWORD style, LPCWSTR className, LPCWSTR title, DWORD windowStyle, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter);
HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC procedure, LPARAM parameter);
HWND WINAPI CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC procedure, LPARAM parameter);
HWND WINAPI CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA layout, HWND parent, DLGPROC procedure,
                                       LPARAM parameter);
HWND WINAPI CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW layout, HWND parent, DLGPROC procedure,
                                       LPARAM parameter);
LONG WINAPI SetWindowLongA(HWND window, int index, LONG value);
LONG WINAPI SetWindowLongW(HWND window, int index, LONG value);
#if defined(_WIN64)
LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
#endif
UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC procedure);
BOOL WINAPI KillTimer(HWND window, UINT_PTR id);
HHOOK WINAPI SetWindowsHookExA(int kind, HOOKPROC procedure, HINSTANCE module, DWORD thread);
HHOOK WINAPI SetWindowsHookExW(int kind, HOOKPROC procedure, HINSTANCE module, DWORD thread);
BOOL WINAPI UnhookWindowsHookEx(HHOOK hook);

}  // namespace watch

// The function that the calling library's slot held for the import, or
// `fallback` (the loader's own binding) where no record says.
template <typename Function>
Function OriginalOf(Import import, const void* caller, Function fallback)
{
    const std::lock_guard lock(watch::Lock());
    const LibraryRecord* record = watch::At(reinterpret_cast<std::uintptr_t>(caller));
    FARPROC original = record != nullptr ? record->originals[static_cast<std::size_t>(import)] : nullptr;
    return original != nullptr ? reinterpret_cast<Function>(reinterpret_cast<void*>(original)) : fallback;
}

}  // namespace loader::win32
