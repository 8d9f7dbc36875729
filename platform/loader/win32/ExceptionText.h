#pragma once
// What the guard's exception filter keeps of an exception, and the words for
// it: the same words as for the faults of other systems (FaultText.h), a C++
// exception of the other common Windows compiler by its type and what-text,
// and any other code in hexadecimal. Nothing here allocates, so the words can
// also be built inside the filter.

#include <windows.h>

#include <cstdint>

#include "FaultText.h"
#include "ForeignThrow.h"

namespace loader::win32 {

// A module's file name in the system's 8-bit code page, cut to kMaxName bytes.
struct ModuleName {
    static constexpr std::size_t kMaxName = 255;
    char text[kMaxName + 1];
};

// The file name of the module that holds the address; false, with out
// empty, when no module does.
bool ModuleAt(std::uintptr_t address, ModuleName& out) noexcept;

// What the filter copies out of an exception before it leaves the thrower's stack.
struct CaughtException {
    DWORD code;
    std::uintptr_t address;  // Where it was raised.
    DWORD parameterCount;
    std::uintptr_t information[2];  // The first two parameters.
    ForeignThrow thrown;            // For kForeignCxxCode.
};

// Copies what the words need out of the record. Reads memory only, after
// checking it (ForeignThrow.h).
void Keep(const EXCEPTION_RECORD& record, CaughtException& out) noexcept;

// The portable description of a processor fault; OtherCode for other codes.
fault::Fault Classify(const CaughtException& caught) noexcept;

// Appends the words for the exception. `called` names the module whose call
// was running: the one named for an exception that software raised, and for
// a fault whose addresses lie in no module.
void DescribeException(const CaughtException& caught, const char* called, fault::TextBuffer& out) noexcept;

}  // namespace loader::win32
