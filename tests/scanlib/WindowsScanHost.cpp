// A console host for the Windows Quilmet.Dll as a whole, run under Wine by
// test_windows_scan.py; and the pattern's pages as PNM files, so that the
// Python side compares extracted images with the test source's own
// definition of its page.
//
//   scanlib_windows_scan_host press LIBRARY PRESSES [--remove]
//       PRESSES times: loads LIBRARY by its path, calls CreatePDFFromTwain,
//       copies its text and releases the library, as the harness does on a
//       press (the shared heap held for the whole run, the thread a
//       single-threaded apartment). One line a press, the text's bytes as
//       the library returned them, in the ANSI code page:
//           text<TAB>Scanned Quilmet Test Source, Gray, 150 dpi, ...
//       and after the first and the last press what the process holds:
//           usage<TAB>1<TAB>private_bytes=... working_set=... handles=... gdi=... user=... tls_free=...
//       With --remove the PDF that a text names is deleted after its press,
//       so that hundreds of presses leave the folder as it was.
//
//   scanlib_windows_scan_host pattern bw|gray|rgb DPI FILE
//       writes the source's page at that pixel type and resolution as PBM,
//       PGM or PPM (binary), as pdfimages writes an extracted image.
//
// Exit status 0 when every press returned a text; 1 with a line on standard
// error when the library could not be loaded, lacked the export, stayed loaded
// after its release or named a PDF that could not be removed; 2 for bad usage.
//
// What the process holds, measured in ways that work under Wine too, whose
// GetProcessHandleCount reports 0 and whose GetGuiResources is not
// implemented (it fails with ERROR_CALL_NOT_IMPLEMENTED):
//   private_bytes  the committed private memory, added up region by region
//                  with VirtualQuery (what Windows counts as private bytes);
//   working_set    GetProcessMemoryInfo's WorkingSetSize;
//   handles        GetProcessHandleCount where it reports any, else the
//                  process's entries of the system's handle table;
//   gdi, user      GetGuiResources where the system answers it; else the
//                  GDI objects in the process's GDI handle table (where the
//                  system publishes one in the PEB, as Wine does, and only
//                  once it has passed a check with a brush of our own), and
//                  the windows of the process, message-only ones included.
//                  -1 when neither way tells;
//   tls_free       the thread-local storage slots that TlsAlloc still gives.

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <winternl.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Pattern.h"
#include "sharemem/ShareMem.h"

namespace {

using twain_source::Pattern;
using twain_source::PixelType;

using CreatePdfFromTwain = const char*(__stdcall*)();

// --- What the process holds -------------------------------------------------

std::uint64_t CommittedPrivateBytes()
{
    std::uint64_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    const char* address = nullptr;
    while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        if (next <= address)
            break;
        address = next;
    }
    return total;
}

// One entry of SystemHandleInformation (class 16) as the system lays it out.
struct HandleEntry {
    USHORT processId;
    USHORT creatorBackTraceIndex;
    UCHAR objectType;
    UCHAR attributes;
    USHORT handle;
    PVOID object;
    ULONG grantedAccess;
};

using QuerySystemInformation = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);

long TableHandleCount()
{
    const auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query)
        return -1;
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
    std::vector<unsigned char> buffer(1 << 20);
    NTSTATUS status;
    ULONG needed = 0;
    while ((status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed)) ==
           kInfoLengthMismatch)
        buffer.resize(buffer.size() * 2);
    if (status != 0)
        return -1;
    ULONG count;
    std::memcpy(&count, buffer.data(), sizeof count);
    const auto* entries = reinterpret_cast<const HandleEntry*>(buffer.data() + sizeof(void*));
    const auto self = static_cast<USHORT>(GetCurrentProcessId());
    long own = 0;
    for (ULONG i = 0; i < count; ++i)
        own += entries[i].processId == self;
    return own;
}

long HandleCount()
{
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0)
        return static_cast<long>(count);
    return TableHandleCount();
}

// An entry of the GDI handle table that the PEB points to.
struct GdiEntry {
    std::uint64_t object;
    ULONG owner;
    USHORT unique;
    UCHAR type;
    UCHAR flags;
    std::uint64_t user;
};
static_assert(sizeof(GdiEntry) == 24);
constexpr int kGdiEntries = 0x10000;

struct ThreadBasicInformation {
    NTSTATUS exitStatus;
    PVOID teb;
    CLIENT_ID clientId;
    KAFFINITY affinityMask;
    LONG priority;
    LONG basePriority;
};

using QueryThreadInformation = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

const unsigned char* ThreadEnvironmentBlock()
{
    const auto query = reinterpret_cast<QueryThreadInformation>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    ThreadBasicInformation basic{};
    constexpr ULONG kThreadBasicInformation = 0;
    if (!query || query(GetCurrentThread(), kThreadBasicInformation, &basic, sizeof basic, nullptr) != 0)
        return nullptr;
    return static_cast<const unsigned char*>(basic.teb);
}

// The table, found through the 64-bit PEB (a 32-bit process under WOW64 has
// its 64-bit TEB at the offset its own TEB keeps at 0xFDC).
const GdiEntry* GdiTable()
{
    const unsigned char* teb = ThreadEnvironmentBlock();
    if (!teb)
        return nullptr;
#if defined(_WIN64)
    const unsigned char* peb;
    std::memcpy(&peb, teb + 0x60, sizeof peb);
#else
    LONG toTeb64;
    std::memcpy(&toTeb64, teb + 0xFDC, sizeof toTeb64);
    if (toTeb64 == 0)
        return nullptr;
    std::uint64_t peb64;
    std::memcpy(&peb64, teb + toTeb64 + 0x60, sizeof peb64);
    if (peb64 == 0 || peb64 > 0xFFFFFFFFu)
        return nullptr;
    const auto* peb = reinterpret_cast<const unsigned char*>(static_cast<std::uintptr_t>(peb64));
#endif
    if (!peb)
        return nullptr;
    std::uint64_t table;
    std::memcpy(&table, peb + 0xF8, sizeof table);
    if (table == 0 || table > UINTPTR_MAX)
        return nullptr;
    return reinterpret_cast<const GdiEntry*>(static_cast<std::uintptr_t>(table));
}

long GdiTableCount(const GdiEntry* table)
{
    const DWORD self = GetCurrentProcessId();
    long count = 0;
    // A table per process leaves the owner 0; a table of the whole session names it.
    for (int i = 0; i < kGdiEntries; ++i)
        count += table[i].type != 0 && (table[i].owner == 0 || (table[i].owner & 0xFFFF) == (self & 0xFFFF));
    return count;
}

// The table, once a brush of our own showed that its count follows the
// process's objects one for one.
const GdiEntry* CheckedGdiTable()
{
    static const GdiEntry* const checked = []() -> const GdiEntry* {
        const GdiEntry* table = GdiTable();
        if (!table)
            return nullptr;
        const long before = GdiTableCount(table);
        const HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
        const long with = GdiTableCount(table);
        DeleteObject(brush);
        const long after = GdiTableCount(table);
        return brush && with == before + 1 && after == before ? table : nullptr;
    }();
    return checked;
}

long GuiObjects(DWORD kind)
{
    SetLastError(ERROR_SUCCESS);
    const DWORD count = GetGuiResources(GetCurrentProcess(), kind);
    if (count > 0 || GetLastError() == ERROR_SUCCESS)
        return static_cast<long>(count);
    return -1;
}

long GdiObjects()
{
    const long reported = GuiObjects(GR_GDIOBJECTS);
    if (reported >= 0)
        return reported;
    const GdiEntry* table = CheckedGdiTable();
    return table ? GdiTableCount(table) : -1;
}

BOOL CALLBACK CountChild(HWND, LPARAM total)
{
    ++*reinterpret_cast<long*>(total);
    return TRUE;
}

void CountWindowAndChildren(HWND window, long& count)
{
    ++count;
    EnumChildWindows(window, CountChild, reinterpret_cast<LPARAM>(&count));
}

long ProcessWindows()
{
    const DWORD self = GetCurrentProcessId();
    long count = 0;
    for (HWND parent : {GetDesktopWindow(), HWND_MESSAGE}) {
        for (HWND window = FindWindowExW(parent, nullptr, nullptr, nullptr); window;
             window = FindWindowExW(parent, window, nullptr, nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == self)
                CountWindowAndChildren(window, count);
        }
    }
    return count;
}

long UserObjects()
{
    const long reported = GuiObjects(GR_USEROBJECTS);
    return reported >= 0 ? reported : ProcessWindows();
}

// How many thread-local storage slots the process has left: each module
// that allocates one and never frees it takes one of the system's fixed
// number (1088), and a process that has none left fails to load such a module.
long FreeTlsSlots()
{
    std::vector<DWORD> taken;
    for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;)
        taken.push_back(slot);
    for (const DWORD slot : taken)
        TlsFree(slot);
    return static_cast<long>(taken.size());
}

struct Usage {
    unsigned long long privateBytes;
    unsigned long long workingSet;
    long handles;
    long gdi;
    long user;
    long tlsFree;
};

// Each measure in turn, the slots last: the other measures may take some the
// first time they run.
Usage Measure()
{
    Usage usage{};
    usage.privateBytes = CommittedPrivateBytes();
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    usage.workingSet = counters.WorkingSetSize;
    usage.handles = HandleCount();
    usage.gdi = GdiObjects();
    usage.user = UserObjects();
    usage.tlsFree = FreeTlsSlots();
    return usage;
}

void PrintUsage(int press)
{
    const Usage usage = Measure();
    std::printf("usage\t%d\tprivate_bytes=%llu working_set=%llu handles=%ld gdi=%ld user=%ld tls_free=%ld\n", press,
                usage.privateBytes, usage.workingSet, usage.handles, usage.gdi, usage.user, usage.tlsFree);
}

// --- Presses -------------------------------------------------------------------

// Without a display, the first window a Wine process makes starts the
// desktop's process, and of programs that start it at the same moment some
// can make no window at all: the first one is made while holding the turn
// that the TWAIN test programs share (WindowsFirstWindow.h).
bool MakeFirstWindow()
{
    const HANDLE turn = CreateMutexW(nullptr, FALSE, L"Local\\QuilmetTwainTestsFirstWindow");
    if (!turn || WaitForSingleObject(turn, 60000) != WAIT_OBJECT_0)
        return false;
    const HWND window = CreateWindowExW(0, L"STATIC", L"first", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ReleaseMutex(turn);
    CloseHandle(turn);
    if (!window)
        return false;
    DestroyWindow(window);
    return true;
}

constexpr char kSavedAs[] = ", saved as ";

// The file a text names, in the ANSI code page as the text has it.
std::optional<std::string> SavedFile(const std::string& text)
{
    if (text.rfind("Scanned ", 0) != 0)
        return std::nullopt;
    const std::size_t at = text.rfind(kSavedAs);
    if (at == std::string::npos)
        return std::nullopt;
    return text.substr(at + std::strlen(kSavedAs));
}

int Press(const std::wstring& library, int presses, bool remove)
{
    if (!MakeFirstWindow()) {
        std::fprintf(stderr, "no window could be made (error %lu)\n", GetLastError());
        return 1;
    }
    // The harness's thread is a single-threaded apartment; so is this one.
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const sharemem::Unit hostHeap;
    // Once before the presses, so that what the measures set up for
    // themselves the first time (the thread's table of further TLS slots,
    // the system's GDI and window state) is there before the first figures.
    Measure();
    for (int press = 1; press <= presses; ++press) {
        const HMODULE module = LoadLibraryW(library.c_str());
        if (!module) {
            std::fprintf(stderr, "press %d: the library could not be loaded (error %lu)\n", press, GetLastError());
            return 1;
        }
        const auto call =
            reinterpret_cast<CreatePdfFromTwain>(reinterpret_cast<void*>(GetProcAddress(module, "CreatePDFFromTwain")));
        if (!call) {
            std::fprintf(stderr, "press %d: the library has no CreatePDFFromTwain\n", press);
            FreeLibrary(module);
            return 1;
        }
        const char* returned = call();
        const std::string text = returned ? returned : "(null)";
        FreeLibrary(module);
        if (GetModuleHandleW(library.c_str())) {
            std::fprintf(stderr, "press %d: the library stayed loaded after its release\n", press);
            return 1;
        }
        std::printf("text\t%s\n", text.c_str());
        if (press == 1 || press == presses)
            PrintUsage(press);
        std::fflush(stdout);
        if (remove) {
            if (const std::optional<std::string> file = SavedFile(text); file && !DeleteFileA(file->c_str())) {
                std::fprintf(stderr, "press %d: %s could not be removed (error %lu)\n", press, file->c_str(),
                             GetLastError());
                return 1;
            }
        }
    }
    if (SUCCEEDED(apartment))
        CoUninitialize();
    return 0;
}

// --- The pattern as PNM ---------------------------------------------------------

std::optional<PixelType> TypeNamed(const std::wstring& name)
{
    if (name == L"bw")
        return PixelType::LineArt;
    if (name == L"gray")
        return PixelType::Gray;
    if (name == L"rgb")
        return PixelType::Rgb;
    return std::nullopt;
}

int WritePattern(PixelType type, int dpi, const std::wstring& path)
{
    const Pattern pattern(type, dpi, dpi);
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) {
        std::fprintf(stderr, "cannot create the file\n");
        return 1;
    }
    const char* magic = type == PixelType::LineArt ? "P4" : type == PixelType::Gray ? "P5" : "P6";
    std::fprintf(file, "%s\n%d %d\n", magic, pattern.Width(), pattern.Height());
    if (type != PixelType::LineArt)
        std::fprintf(file, "255\n");
    // The source's line art has 1 for paper, PBM 1 for ink; PBM leaves a row's
    // unused bits free, and pdfimages writes them 0.
    const int spare = static_cast<int>(pattern.BytesPerRow() * 8) - pattern.Width();
    const auto lastMask = static_cast<std::uint8_t>(0xFF << spare);
    std::vector<std::uint8_t> row(pattern.BytesPerRow());
    for (int y = 0; y < pattern.Height(); ++y) {
        pattern.Row(y, row);
        if (type == PixelType::LineArt) {
            for (std::uint8_t& byte : row)
                byte = static_cast<std::uint8_t>(~byte);
            row.back() &= lastMask;
        }
        std::fwrite(row.data(), 1, row.size(), file);
    }
    return std::fclose(file) == 0 ? 0 : 1;
}

int Usage()
{
    std::fprintf(stderr, "usage: scanlib_windows_scan_host press LIBRARY PRESSES [--remove]\n"
                         "       scanlib_windows_scan_host pattern bw|gray|rgb DPI FILE\n");
    return 2;
}

}  // namespace

int main()
{
    // The texts go out as the library's bytes, without CRLF translation.
    _setmode(_fileno(stdout), _O_BINARY);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return Usage();
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    LocalFree(argv);
    try {
        if (args.size() >= 3 && args.size() <= 4 && args[0] == L"press") {
            const bool remove = args.size() == 4;
            if (remove && args[3] != L"--remove")
                return Usage();
            const int presses = std::stoi(args[2]);
            return presses > 0 ? Press(args[1], presses, remove) : Usage();
        }
        if (args.size() == 4 && args[0] == L"pattern") {
            const std::optional<PixelType> type = TypeNamed(args[1]);
            const int dpi = std::stoi(args[2]);
            return type ? WritePattern(*type, dpi, args[3]) : Usage();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return Usage();
}
