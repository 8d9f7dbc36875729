#include "Watcher.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>

#include "LastLibrary.h"
#include "LibraryWatch.h"

namespace loader::win32::watcher {

namespace {

// The argument that makes the program a watcher, followed by the handles of
// the harness's process and of the shared page, in hexadecimal.
constexpr wchar_t kArgument[] = L" --harness-watcher ";

constexpr DWORD kFastFail = 0xC0000409;  // STATUS_STACK_BUFFER_OVERRUN

// What the watcher writes for a harness that ended with `status`, or "".
std::string ClosingText(DWORD status, const LastWords& words)
{
    if (words.lineWritten.load(std::memory_order_acquire))
        return {};
    const LibraryEvent event = words.event.load(std::memory_order_acquire);
    std::string text;
    if (status == kFastFail) {
        text = "a fast fail (__fastfail, status 0xC0000409) ended the process, which runs no code of the process";
    } else if (event == LibraryEvent::Loaded) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
        text = std::string("the process ended with status ") + code +
               " while a library was loaded, and no code of the harness ran to say why";
    } else {
        return {};
    }
    text += LastLibraryClause(event);
    if (event != LibraryEvent::None)
        text.append(words.name, strnlen(words.name, sizeof words.name));
    return text;
}

// The watching process's whole life.
[[noreturn]] void Watch(HANDLE harness, HANDLE page)
{
    const auto* words = static_cast<const LastWords*>(MapViewOfFile(page, FILE_MAP_READ, 0, 0, sizeof(LastWords)));
    DWORD status = 0;
    if (words != nullptr && WaitForSingleObject(harness, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(harness, &status)) {
        const std::string text = ClosingText(status, *words);
        if (!text.empty())
            WriteProgramLine(text.c_str());
    }
    ExitProcess(0);
}

// Runs before any other static initializer of the program, so that nothing
// else of it runs in the watching process.
__attribute__((constructor(101))) void WatchWhenAsked()
{
    const wchar_t* found = std::wcsstr(GetCommandLineW(), kArgument);
    if (found == nullptr)
        return;
    unsigned long long harness = 0;
    unsigned long long page = 0;
    if (std::swscanf(found + std::wcslen(kArgument), L"%llx %llx", &harness, &page) != 2)
        ExitProcess(2);
    Watch(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(harness)),
          reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(page)));
}

// An inheritable copy of a handle of this process, or null. The process's
// own pseudo-handle has the value of INVALID_HANDLE_VALUE.
OwnedHandle InheritableCopy(HANDLE handle, DWORD access, DWORD options)
{
    HANDLE copy = nullptr;
    if (handle == nullptr ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, access, TRUE, options))
        return nullptr;
    return OwnedHandle(copy);
}

// The list of the only handles the watcher inherits.
class InheritedHandles {
public:
    explicit InheritedHandles(HANDLE (&handles)[3])
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<char[]>(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            list_ = nullptr;
            return;
        }
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                                       nullptr)) {
            DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    ~InheritedHandles()
    {
        if (list_ != nullptr)
            DeleteProcThreadAttributeList(list_);
    }

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::unique_ptr<char[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Starts the program once more as the watcher of this process.
void StartWatcher(HANDLE page)
{
    const OwnedHandle self = InheritableCopy(GetCurrentProcess(), SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, 0);
    const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
    const OwnedHandle error =
        standardError != INVALID_HANDLE_VALUE ? InheritableCopy(standardError, 0, DUPLICATE_SAME_ACCESS) : nullptr;
    wchar_t program[MAX_PATH * 2];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH * 2);
    wchar_t system[MAX_PATH];
    // Without a standard error there is nobody to tell.
    if (self == nullptr || error == nullptr || length == 0 || length >= MAX_PATH * 2 ||
        GetSystemDirectoryW(system, MAX_PATH) == 0)
        return;
    wchar_t handles[64];
    std::swprintf(handles, 64, L"%llx %llx", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(self.get())),
                  static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(page)));
    std::wstring commandLine = std::wstring(L"\"") + program + L"\"" + kArgument + handles;

    HANDLE inherited[3] = {self.get(), page, error.get()};
    const InheritedHandles list(inherited);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdError = error.get();
    startup.lpAttributeList = list.get();
    // No console: a console program's watcher would get one of its own, which
    // under Wine is a process that may outlive both and hold their output.
    const DWORD flags = DETACHED_PROCESS | (list.get() != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0);
    PROCESS_INFORMATION started{};
    // The system's folder as its working folder, so that the watcher holds
    // none of the harness's folders.
    if (CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, system,
                       &startup.StartupInfo, &started)) {
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
}

// The shared page, made at start-up; the watcher is started with the first
// library's load, so that the harness's start-up does not wait for a second
// process. Both on the thread that presses.
HANDLE g_page = nullptr;
bool g_started = false;

}  // namespace

void Start() noexcept
{
    if (g_page != nullptr)
        return;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    g_page = CreateFileMappingW(INVALID_HANDLE_VALUE, &inheritable, PAGE_READWRITE, 0, sizeof(LastWords), nullptr);
    void* view = g_page != nullptr ? MapViewOfFile(g_page, FILE_MAP_WRITE, 0, 0, sizeof(LastWords)) : nullptr;
    if (view == nullptr) {
        if (g_page != nullptr)
            CloseHandle(g_page);
        g_page = nullptr;
        return;
    }
    KeepLastWordsIn(new (view) LastWords{});
}

void EnsureStarted() noexcept
{
    if (g_started || g_page == nullptr)
        return;
    g_started = true;
    StartWatcher(g_page);
}

}  // namespace loader::win32::watcher
