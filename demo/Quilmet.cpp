// The demo scanning library for the Windows build: a Quilmet.Dll that scans
// nothing and says instead what it sees of the process that called it, in one
// line of text in the ANSI code page, for example
//
//   Quilmet demo: apartment STA, code page 936, loaded from C:\Tools\Quilmet.Dll
//
// The apartment is the COM apartment of the calling thread (STA, MTA, NA, or
// none when the thread has not initialised COM; "MTA (implicit)" for a thread
// that joined the process's multithreaded apartment without initialising COM
// itself), the code page is GetACP's, and the path is this module's own file,
// from the A function, so it is text in that code page too.
//
// The text lives in this library until the next call or until the library is
// unloaded, as the scanning library's does. One caller at a time: the harness
// calls from its UI thread only.

#include <windows.h>
#include <objbase.h>

#include <string>

namespace {

std::string ApartmentName()
{
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(CoGetApartmentType(&type, &qualifier)))
        return "none";  // CO_E_NOTINITIALIZED: the thread never initialised COM
    switch (type) {
    case APTTYPE_STA:
    case APTTYPE_MAINSTA:
        return "STA";
    case APTTYPE_MTA:
        return qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA ? "MTA (implicit)" : "MTA";
    case APTTYPE_NA:
        return "NA";
    default:
        return "unknown (" + std::to_string(static_cast<int>(type)) + ")";
    }
}

// This module's file, found from the address of a function inside it, so
// that the name it was loaded under does not matter.
std::string OwnPath()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&OwnPath), &self))
        return "an unknown path (GetModuleHandleExA failed with error " + std::to_string(GetLastError()) + ")";
    // The A function truncates silently at the buffer's size: grow until the
    // whole path fits.
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD length = GetModuleFileNameA(self, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return "an unknown path (GetModuleFileNameA failed with error " + std::to_string(GetLastError()) + ")";
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string g_text;  // what the last call returned, kept for its caller

}  // namespace

extern "C" __declspec(dllexport) const char* CreatePDFFromTwain()
{
    try {
        g_text = "Quilmet demo: apartment " + ApartmentName() + ", code page " + std::to_string(GetACP()) +
                 ", loaded from " + OwnPath();
        return g_text.c_str();
    } catch (...) {
        // Nothing escapes the export: without memory for the text there is no text.
        return nullptr;
    }
}
