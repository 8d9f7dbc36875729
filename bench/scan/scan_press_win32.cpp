// Presses over the scanning library in a Windows process of its own, for the
// scan bench's Windows rows (bench/scan/run), run under Wine.
//
// usage: scan_press_win32 LIBRARY [PRESSES]
//
// With PRESSES, it presses that many times in a row; without, once for each
// line it reads from standard input, until the input ends, so that the
// caller can take turns between its presses and others.
//
// The thread is a single-threaded apartment, as the harness's is from its
// start. Each press loads LIBRARY by its full path, calls CreatePDFFromTwain,
// copies the text and unloads the library, the system's calls alone, as the
// Linux library's host in bench/scan/run does. After each press one line:
//
//   press=N us=T bytes=B working_set_kb=W private_kb=P file=PATH
//
// T is the press alone, from the load to the unload, so that neither Wine's
// start-up nor the process's is in it; B is the size of the PDF that the text
// names; W and P are the process's working set and private bytes after the
// press (GetProcessMemoryInfo; the private bytes are the commit charge,
// PagefileUsage, which Windows reports as PrivateUsage too: Wine fills only
// the former, from the process's anonymous resident memory, and the working
// set from its resident set). Between presses the thread's messages are
// dispatched, as the harness's loop would, outside the timed part. Each
// press's PDF is deleted after the next press, so that the last one stays
// for the bench to compare with the Linux library's page. A press whose text
// names no file, or that leaves the library loaded, ends the program with
// status 1, after a line text=... with what the library said.

#include <windows.h>

#include <objbase.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using Entry = const char*(WINAPI*)();

constexpr char kEntryName[] = "CreatePDFFromTwain";
constexpr char kSavedAs[] = ", saved as ";

std::string SystemText(DWORD error)
{
    char* buffer = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? std::string(buffer, length) : "error " + std::to_string(error);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// One press: load, call, copy the text, unload.
std::string Press(const std::string& library)
{
    const HMODULE module = LoadLibraryA(library.c_str());
    if (module == nullptr)
        throw std::runtime_error("LoadLibraryA(" + library + "): " + SystemText(GetLastError()));
    const auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, kEntryName)));
    if (entry == nullptr) {
        FreeLibrary(module);
        throw std::runtime_error(library + " exports no " + kEntryName);
    }
    const char* text = entry();
    std::string copy(text != nullptr ? text : "", text != nullptr ? std::strlen(text) : 0);
    FreeLibrary(module);
    return copy;
}

// Waits for the caller's next line; false at the end of the input.
bool LineRead()
{
    char line[256];
    return std::fgets(line, sizeof line, stdin) != nullptr;
}

// What the harness's message loop would do between two presses.
void DispatchWaitingMessages()
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

std::optional<ULONGLONG> FileSize(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool fromInput = argc == 2;
    const int presses = argc == 3 ? std::atoi(argv[2]) : 0;
    if (!fromInput && presses <= 0) {
        std::fprintf(stderr, "usage: scan_press_win32 LIBRARY [PRESSES] (PRESSES positive)\n");
        return 2;
    }
    const std::string library = argv[1];
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(apartment)) {
        std::fprintf(stderr, "scan_press_win32: CoInitializeEx failed with 0x%08lx\n",
                     static_cast<unsigned long>(apartment));
        return 1;
    }
    int status = 0;
    std::string previous;  // the last press's PDF
    try {
        for (int press = 1; fromInput ? LineRead() : press <= presses; ++press) {
            const Clock::time_point start = Clock::now();
            const std::string text = Press(library);
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

            const std::size_t marker = text.rfind(kSavedAs);
            const std::string file = marker == std::string::npos ? "" : text.substr(marker + sizeof kSavedAs - 1);
            const std::optional<ULONGLONG> bytes = file.empty() ? std::nullopt : FileSize(file);
            if (!bytes || GetModuleHandleA(library.c_str()) != nullptr) {
                std::printf("press=%d text=%s\n", press, text.c_str());
                std::fprintf(stderr, "scan_press_win32: press %d %s\n", press,
                             bytes ? "left the library loaded" : "made no PDF");
                status = 1;
                break;
            }
            PROCESS_MEMORY_COUNTERS memory{};
            memory.cb = sizeof memory;
            GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
            std::printf("press=%d us=%lld bytes=%llu working_set_kb=%llu private_kb=%llu file=%s\n", press,
                        static_cast<long long>(elapsed.count()), *bytes,
                        static_cast<unsigned long long>(memory.WorkingSetSize / 1024),
                        static_cast<unsigned long long>(memory.PagefileUsage / 1024), file.c_str());
            std::fflush(stdout);
            if (!previous.empty())
                DeleteFileA(previous.c_str());
            previous = file;
            DispatchWaitingMessages();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scan_press_win32: %s\n", e.what());
        status = 1;
    }
    CoUninitialize();
    return status;
}
