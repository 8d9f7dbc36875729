// Starts a program with the shared heap's fixed address already taken, so
// that the program's own set-up of the shared heap finds it occupied:
//
//   reserve_launcher PROGRAM [ARGS...]
//
// The program is created suspended, a region of plain reserved-and-committed
// memory is placed at the address inside it with VirtualAllocEx, and then it
// runs. The launcher waits for it and exits with its exit code; 97 when the
// address could not be taken (the test then knows the program never saw an
// occupied address), 98 when the program could not be started.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "sharemem/ShareMem.h"

namespace {

constexpr int kCannotOccupy = 97;
constexpr int kCannotStart = 98;
constexpr SIZE_T kRegionSize = 64 * 1024;

// A handle that CloseHandle gives back.
class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { ::CloseHandle(handle_); }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

// One argument quoted as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& argument)
{
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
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
    std::wstring commandLine;
    for (int i = 1; i < count; ++i)
        commandLine += (i > 1 ? L" " : L"") + Quoted(argv[i]);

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
        ::VirtualAllocEx(process.Get(), address, kRegionSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (placed != address) {
        std::fprintf(stderr, "reserve_launcher: VirtualAllocEx gave %p (error %lu)\n", placed, ::GetLastError());
        ::TerminateProcess(process.Get(), kCannotOccupy);
        return kCannotOccupy;
    }

    ::ResumeThread(thread.Get());
    ::WaitForSingleObject(process.Get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.Get(), &code);
    return static_cast<int>(code);
}
