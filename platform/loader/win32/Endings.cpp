#include "Endings.h"

#include <assert.h>
#include <process.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Imports.h"
#include "LibraryWatch.h"

namespace loader::win32::endings {

namespace {

constexpr char kInvalidParameter[] = "called abort(): invalid parameter passed to a C runtime function";

// The words of an ending. They live on the stack, since the end of a guarded
// call skips every destructor of the frames it leaves.
struct Words {
    char text[1024];
};

// Ends the guarded call with the words printf makes of the format.
template <typename... Values>
void EndCall(const char* format, Values... values)
{
    if (!InGuardedCall())
        return;
    Words words;
    std::snprintf(words.text, sizeof words.text, format, values...);
    EndGuardedCall(words.text);
}

// The text in the system's 8-bit code page, cut to the buffer.
struct Narrow {
    explicit Narrow(const wchar_t* wide)
    {
        text[0] = '\0';
        if (wide != nullptr && WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr) == 0)
            text[sizeof text - 1] = '\0';
    }
    char text[512];
};

// The words for a failed assertion, as msvcrt writes them on standard error.
constexpr char kAssertion[] = "called abort(): Assertion failed: %s, file %s, line %u";

// The file name of the library whose code is at the address.
std::string LibraryAt(const void* caller)
{
    const std::lock_guard lock(watch::Lock());
    const LibraryRecord* record = watch::At(reinterpret_cast<std::uintptr_t>(caller));
    return record != nullptr ? record->name : "A library";
}

bool IsThisProcess(HANDLE process)
{
    return process == GetCurrentProcess() || GetProcessId(process) == GetCurrentProcessId();
}

}  // namespace

void WINAPI ExitProcess(UINT code)
{
    EndCall("called ExitProcess(%u)", code);
    ::ExitProcess(code);
}

void WINAPI ExitThread(DWORD code)
{
    EndCall("called ExitThread(%lu) on the harness's thread", static_cast<unsigned long>(code));
    ::ExitThread(code);
}

// Nothing of the process may run after a TerminateProcess, so the call is not
// taken back; the line tells whom the process ended for.
BOOL WINAPI TerminateProcess(HANDLE process, UINT code)
{
    if (InGuardedCall() && IsThisProcess(process)) {
        const std::string line = LibraryAt(__builtin_return_address(0)) + " called TerminateProcess(" +
                                 std::to_string(code) + ") during the call";
        EndProcessWithLine(line.c_str(), code != 0 ? code : 1);
    }
    return ::TerminateProcess(process, code);
}

void __cdecl ExitRuntime(int code)
{
    EndCall("called exit(%d)", code);
    OriginalOf(Import::Exit, __builtin_return_address(0), &std::exit)(code);
}

void __cdecl UnderscoreExit(int code)
{
    EndCall("called _exit(%d)", code);
    OriginalOf(Import::UnderscoreExit, __builtin_return_address(0), &::_exit)(code);
}

void __cdecl UpperExit(int code)
{
    EndCall("called _Exit(%d)", code);
    OriginalOf(Import::UpperExit, __builtin_return_address(0), &std::_Exit)(code);
}

void __cdecl QuickExit(int code)
{
    EndCall("called quick_exit(%d)", code);
    OriginalOf(Import::QuickExit, __builtin_return_address(0), &std::_Exit)(code);
}

void __cdecl Abort()
{
    EndGuardedCallByAbort();
    OriginalOf(Import::Abort, __builtin_return_address(0), &std::abort)();
}

void __cdecl Assert(const char* expression, const char* file, unsigned line)
{
    EndCall(kAssertion, expression != nullptr ? expression : "", file != nullptr ? file : "", line);
    OriginalOf(Import::Assert, __builtin_return_address(0), &::_assert)(expression, file, line);
}

void __cdecl WideAssert(const wchar_t* expression, const wchar_t* file, unsigned line)
{
    const Narrow narrowExpression(expression);
    const Narrow narrowFile(file);
    EndCall(kAssertion, narrowExpression.text, narrowFile.text, line);
    OriginalOf(Import::WideAssert, __builtin_return_address(0), &::_wassert)(expression, file, line);
}

int __cdecl PureCall()
{
    EndCall("%s", "called abort(): pure virtual function call");
    using Handler = int(__cdecl*)();
    if (const auto original = OriginalOf<Handler>(Import::PureCall, __builtin_return_address(0), nullptr))
        return original();
    std::abort();
}

void __cdecl InvalidParameter()
{
    EndCall("%s", kInvalidParameter);
    using Handler = void(__cdecl*)();
    if (const auto original = OriginalOf<Handler>(Import::InvalidParameter, __builtin_return_address(0), nullptr))
        original();
}

void __cdecl InvalidParameterNoReturn()
{
    EndCall("%s", kInvalidParameter);
    using Handler = void(__cdecl*)();
    if (const auto original =
            OriginalOf<Handler>(Import::InvalidParameterNoReturn, __builtin_return_address(0), nullptr))
        original();
    std::abort();
}

void __cdecl InvokeWatson(const wchar_t* expression, const wchar_t* function, const wchar_t* file, unsigned line,
                          std::uintptr_t reserved)
{
    EndCall("%s", kInvalidParameter);
    using Handler = void(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, std::uintptr_t);
    if (const auto original = OriginalOf<Handler>(Import::InvokeWatson, __builtin_return_address(0), nullptr))
        original(expression, function, file, line, reserved);
    std::abort();
}

}  // namespace loader::win32::endings
