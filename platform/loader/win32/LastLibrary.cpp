/*
 * Keeps a lock-free record of the last library loaded or released, and writes a final line,
 * prefixed with the program's name, to standard error. The record starts in a static of this
 * process and moves once to a shared page through KeepLastWordsIn. Every access goes through the
 * atomic pointer g_words, whose release store publishes the contents copied before it.
 */
#include "LastLibrary.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "Endings.h"

namespace loader::win32 {

namespace {

constexpr int kMaxName = 260;

// The one record of the process, written by the loader on the thread that
// presses and read by whichever thread faults, and by the watching process
// once the record lives in the page they share.
LastWords g_ownWords{};
std::atomic<LastWords*> g_words{&g_ownWords};

LastWords& Words() noexcept
{
    return *g_words.load(std::memory_order_acquire);
}

// The executable's file name without its extension, found once.
const char* ProgramName() noexcept
{
    // Filled on the first call. NoteLibraryEvent calls it so the name is ready before any fault
    // path needs it.
    static char name[kMaxName] = "";
    if (name[0] == '\0') {
        char path[MAX_PATH + 1] = "";
        const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH + 1);
        // A length of zero means failure, and MAX_PATH + 1 means a truncated path; both fall back
        // to "program".
        const char* file = length != 0 && length <= MAX_PATH ? FileNamePart(path) : "program";
        std::snprintf(name, sizeof name, "%s", file);
        // strrchr finds the last dot only, so "app.v2.exe" becomes "app.v2".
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

void KeepLastWordsIn(LastWords* page) noexcept
{
    LastWords& own = Words();
    // Copied before the pointer moves, so a reader that loads the new pointer with acquire sees
    // these values.
    page->event.store(own.event.load());
    page->lineWritten.store(own.lineWritten.load());
    std::memcpy(page->name, own.name, sizeof page->name);
    g_words.store(page, std::memory_order_release);
}

void NoteLibraryEvent(LibraryEvent event, const char* library) noexcept
{
    ProgramName();
    LastWords& words = Words();
    std::snprintf(words.name, sizeof words.name, "%s", FileNamePart(library));
    words.event.store(event, std::memory_order_release);
}

LastLibrary LastLibraryEvent() noexcept
{
    LastWords& words = Words();
    return {words.event.load(std::memory_order_acquire), words.name};
}

const char* LastLibraryClause(LibraryEvent event) noexcept
{
    switch (event) {
    case LibraryEvent::Loaded:
        return "; the library last loaded was ";
    case LibraryEvent::Released:
        return "; the library last released was ";
    case LibraryEvent::None:
        break;
    }
    return "; no library had been loaded";
}

void WriteLastLine(const char* text, std::size_t length) noexcept
{
    Words().lineWritten.store(true, std::memory_order_release);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}

void WriteProgramLine(const char* text) noexcept
{
    char line[2048];
    const int length = std::snprintf(line, sizeof line, "%s: %s\n", ProgramName(), text);
    // snprintf returns the length it wanted, which may exceed the buffer. A longer line is cut to
    // the 2047 characters stored and loses its line break.
    if (length > 0)
        WriteLastLine(line, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof line - 1));
}

[[noreturn]] void EndProcessWithLine(const char* text, UINT status) noexcept
{
    WriteProgramLine(text);
    // The loop keeps the noreturn promise should TerminateProcess return.
    TerminateProcess(GetCurrentProcess(), status);
    for (;;)
        Sleep(INFINITE);
}

}  // namespace loader::win32
