#pragma once
// Import redirection: a loaded library's calls of chosen system functions go
// to the loader's stand-ins instead, which record what the library leaves in
// the process and forward to the system (LibraryWatch.h), or turn a call that
// would end the process into the end of the library's call (Endings.h).
//
// Redirect rewrites the library's import address table, the slots through
// which the system's loader bound its imports by name, for the names in the
// loader's table; the library's own GetProcAddress goes through a stand-in
// too, so that names it looks up itself meet the same table. Only the
// library's own imports change: the libraries it depends on keep theirs.

#include <windows.h>

#include <array>
#include <optional>

namespace loader::win32 {

// Every function the loader stands in for, in the order of its table.
enum class Import {
    AddDllDirectory,
    AddVectoredContinueHandler,
    AddVectoredExceptionHandler,
    CreateDialogIndirectParamA,
    CreateDialogIndirectParamW,
    CreateDialogParamA,
    CreateDialogParamW,
    CreateThread,
    CreateWindowExA,
    CreateWindowExW,
    ExitProcess,
    ExitThread,
    GetModuleHandleExA,
    GetModuleHandleExW,
    GetProcAddress,
    KillTimer,
    RemoveDllDirectory,
    RemoveVectoredContinueHandler,
    RemoveVectoredExceptionHandler,
    SetTimer,
    SetWindowLongA,
    WindowLongPtrA,  // SetWindowLongPtrA, a macro on 32-bit systems
    WindowLongPtrW,  // SetWindowLongPtrW, likewise
    SetWindowLongW,
    SetWindowsHookExA,
    SetWindowsHookExW,
    TerminateProcess,
    UnhookWindowsHookEx,
    UpperExit,  // _Exit
    Assert,     // _assert
    BeginThread,
    BeginThreadEx,
    UnderscoreExit,  // _exit
    InvalidParameter,
    InvalidParameterNoReturn,
    InvokeWatson,
    PureCall,
    WideAssert,
    Abort,
    Exit,
    QuickExit,
    Count,
};

// What a library's slots held before they were redirected: the functions its
// stand-ins forward to, which may be another C runtime's than the loader's.
using Originals = std::array<FARPROC, static_cast<std::size_t>(Import::Count)>;

// A function of the system's that the table names, and its stand-in.
struct StandInMatch {
    Import import;
    FARPROC address;
};

// The stand-in for the function that GetProcAddress looks up under the name
// in `module`, where the table names it and the module is the system's.
std::optional<StandInMatch> StandInFor(HMODULE module, const char* name) noexcept;

// Points the library's imports that the table names at their stand-ins,
// keeping what the slots held in `originals`.
void Redirect(HMODULE library, Originals& originals) noexcept;

}  // namespace loader::win32
