#pragma once
// A library's calls that would end the process, taken back into the guarded
// call that runs it: ExitProcess, ExitThread on the calling thread, the C
// runtimes' exit, _exit, _Exit, quick_exit and abort, a failed assertion, a
// pure virtual call and the invalid-parameter handler, of msvcrt and of the
// other common compiler's runtime alike. Inside a guarded call on the
// calling thread each ends that call with a LibraryFault, "Quilmet.Dll called
// ExitProcess(7)"; anywhere else each does what the library asked for.
//
// TerminateProcess of the process itself is not taken back, since it asks
// that nothing more of the process runs: it ends the process as asked, after
// one line on standard error that names the library, "Harness: Quilmet.Dll
// called TerminateProcess(0) during the call", with exit status 1 where the
// library asked for 0, which would say that the harness ended well.
// __fastfail is no call at all: the system ends the process at once with
// status 0xC0000409, and no code of the process runs, no handler and no
// filter (so under Wine too); the watching process (Watcher.h) writes its
// line.

#include <windows.h>

#include <cstdint>

namespace loader::win32 {

// The code a guarded call ends with when its library tried to end the process.
inline constexpr DWORD kEndedCode = 0xE0454E44;

// True while a guarded call runs on this thread.
bool InGuardedCall() noexcept;

// Inside a guarded call on this thread, ends it with the words "<library>
// <what>" and does not return; elsewhere returns at once. Defined with the
// rest of the guard.
void EndGuardedCall(const char* what) noexcept;

// Inside a guarded call on this thread, ends it as an abort() of the
// library's ends it; elsewhere returns at once.
void EndGuardedCallByAbort() noexcept;

// Writes "<program>: <text>" and a line break to standard error and ends the
// process with the status. Calls nothing that allocates.
[[noreturn]] void EndProcessWithLine(const char* text, UINT status) noexcept;

namespace endings {

// The stand-ins, with the system's and the runtimes' signatures.
void WINAPI ExitProcess(UINT code);
void WINAPI ExitThread(DWORD code);
BOOL WINAPI TerminateProcess(HANDLE process, UINT code);
void __cdecl ExitRuntime(int code);
void __cdecl UnderscoreExit(int code);
void __cdecl UpperExit(int code);
void __cdecl QuickExit(int code);
void __cdecl Abort();
void __cdecl Assert(const char* expression, const char* file, unsigned line);
void __cdecl WideAssert(const wchar_t* expression, const wchar_t* file, unsigned line);
int __cdecl PureCall();
void __cdecl InvalidParameter();
void __cdecl InvalidParameterNoReturn();
void __cdecl InvokeWatson(const wchar_t* expression, const wchar_t* function, const wchar_t* file, unsigned line,
                          std::uintptr_t reserved);

}  // namespace endings

}  // namespace loader::win32
