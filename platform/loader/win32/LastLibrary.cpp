#include "LastLibrary.h"

#include <windows.h>

#include <atomic>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Endings.h"

namespace loader::win32 {

namespace {

constexpr int kMaxName = 260;

// The one record of the process, written by the loader on the thread that
// presses and read by whichever thread faults.
char g_name[kMaxName] = "";
std::atomic<LibraryEvent> g_event{LibraryEvent::None};

// The executable's file name without its extension, found once.
const char* ProgramName() noexcept
{
    static char name[kMaxName] = "";
    if (name[0] == '\0') {
        char path[MAX_PATH + 1] = "";
        const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH + 1);
        const char* file = length != 0 && length <= MAX_PATH ? FileNamePart(path) : "program";
        std::snprintf(name, sizeof name, "%s", file);
        if (char* dot = std::strrchr(name, '.'))
            *dot = '\0';
    }
    return name;
}

}  // namespace

const char* FileNamePart(const char* path) noexcept
{
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }
    return name;
}

void NoteLibraryEvent(LibraryEvent event, const char* library) noexcept
{
    ProgramName();
    std::snprintf(g_name, sizeof g_name, "%s", FileNamePart(library));
    g_event.store(event, std::memory_order_release);
}

LastLibrary LastLibraryEvent() noexcept
{
    return {g_event.load(std::memory_order_acquire), g_name};
}

void WriteProgramLine(const char* text) noexcept
{
    char line[2048];
    const int length = std::snprintf(line, sizeof line, "%s: %s\n", ProgramName(), text);
    DWORD written = 0;
    if (length > 0)
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(std::min<int>(length, sizeof line - 1)),
                  &written, nullptr);
}

[[noreturn]] void EndProcessWithLine(const char* text, UINT status) noexcept
{
    WriteProgramLine(text);
    TerminateProcess(GetCurrentProcess(), status);
    for (;;)
        Sleep(INFINITE);
}

}  // namespace loader::win32
