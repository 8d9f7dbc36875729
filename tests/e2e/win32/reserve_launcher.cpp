// Starts a program with the shared heap's fixed address already taken, so
// that the program's own set-up of the shared heap finds it occupied:
//
//   reserve_launcher PROGRAM [ARGS...]
//
// The program is created suspended, a region of plain reserved-and-committed
// memory is placed at the address inside it with VirtualAllocEx, and then it
// runs. Its command line is the launcher's own without the launcher's name.
// The launcher waits for it and exits with its exit code; 97 when the address
// could not be taken (the test then knows the program never saw an occupied
// address), 98 when the program could not be started.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "Handle.h"
#include "sharemem/ShareMem.h"

namespace {

constexpr int kCannotOccupy = 97;
constexpr int kCannotStart = 98;
constexpr SIZE_T kRegionSize = 64 * 1024;

// The command line after its first argument, split off as CommandLineToArgvW
// does: up to the closing quote when it starts with one, else up to the first
// space or tab. Written by hand since no system call gives it.
std::wstring AfterFirstArgument(const wchar_t* line)
{
    if (*line == L'"') {
        for (++line; *line != L'\0' && *line != L'"';)
            ++line;
        if (*line == L'"')
            ++line;
    } else {
        while (*line != L'\0' && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

}  // namespace

int main()
{
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (count < 2) {
        std::fprintf(stderr, "usage: reserve_launcher PROGRAM [ARGS...]\n");
        return 2;
    }
    std::wstring commandLine = AfterFirstArgument(::GetCommandLineW());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    const std::wstring program = argv[1];
    ::LocalFree(argv);
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                          nullptr, &startup, &started)) {
        std::fprintf(stderr, "reserve_launcher: CreateProcessW failed with error %lu\n", ::GetLastError());
        return kCannotStart;
    }
    const OwnedHandle process(started.hProcess);
    const OwnedHandle thread(started.hThread);

    void* const address = reinterpret_cast<void*>(sharemem::kPageAddress);
    void* const placed =
        ::VirtualAllocEx(process.get(), address, kRegionSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (placed != address) {
        std::fprintf(stderr, "reserve_launcher: VirtualAllocEx gave %p (error %lu)\n", placed, ::GetLastError());
        ::TerminateProcess(process.get(), kCannotOccupy);
        return kCannotOccupy;
    }

    ::ResumeThread(thread.get());
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}
