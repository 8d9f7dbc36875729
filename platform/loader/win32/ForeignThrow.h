#pragma once
// A C++ exception of the other common Windows compiler (exception code
// 0xE06D7363), read from the structures that compiler raises with it: its
// type's decorated name, whether the type derives from std::exception, and
// then the what-text that std::exception keeps. The structures are read, never
// run, and every pointer in them is checked for readable memory first, so a
// broken record gives less text, never a fault.

#include <windows.h>

#include <cstddef>

namespace loader::win32 {

// The exception code that compiler raises for a throw.
inline constexpr DWORD kForeignCxxCode = 0xE06D7363;

// What was read of one such exception; empty texts when they could not be read.
struct ForeignThrow {
    static constexpr std::size_t kMaxName = 255;
    static constexpr std::size_t kMaxWhat = 1023;

    char typeName[kMaxName + 1];  // As decorated: ".?AVScannerJammed@@".
    bool standard;                // The type derives from std::exception.
    char what[kMaxWhat + 1];      // For a standard one, its what-text.
};

// Reads what the record holds into out. Calls VirtualQuery and reads memory
// only: fit to run inside an exception filter, before the thrower's stack,
// where the object may live, is left.
void ReadForeignThrow(const EXCEPTION_RECORD& record, ForeignThrow& out) noexcept;

// Copies the type's name without its decoration into out (of the given
// size): ".?AVScannerJammed@@" gives "ScannerJammed", ".?AVruntime_error@std@@"
// gives "std::runtime_error". A name in a form other than a class or struct
// in namespaces is copied as it is.
void UndecorateTypeName(const char* decorated, char* out, std::size_t size) noexcept;

}  // namespace loader::win32
