/*
 * Turns a Windows exception caught by the guard's filter into a portable fault and its words. Keep
 * copies the record's code, address, first two parameters and any foreign C++ throw. Classify maps
 * the code to a fault kind and access. DescribeException chooses among the words for a foreign
 * throw, an abort or a fault, and names a fault's module by its instruction, then its address,
 * then the called module.
 */
#include "ExceptionText.h"

#include <cstring>

#include "AbortTrap.h"

namespace loader::win32 {

namespace {

using fault::Access;
using fault::Kind;

// Codes of floating-point traps that name the operation only as a whole.
constexpr DWORD kFloatMultipleFaults = 0xC00002B4;
constexpr DWORD kFloatMultipleTraps = 0xC00002B5;

// Reads the access from the first parameter: 1 gives Write, 8 gives Execute, and any other value
// or a missing parameter gives Read.
Access AccessOf(const CaughtException& caught)
{
    if (caught.parameterCount < 1)
        return Access::Read;
    switch (caught.information[0]) {
    case 1:
        return Access::Write;
    case 8:
        return Access::Execute;
    default:
        return Access::Read;
    }
}

Kind KindOf(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return Kind::AccessViolation;
    case EXCEPTION_IN_PAGE_ERROR:
        return Kind::BusError;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
        return Kind::IllegalInstruction;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return Kind::DivisionByZero;
    case EXCEPTION_INT_OVERFLOW:
        return Kind::IntegerOverflow;
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        return Kind::FloatDivisionByZero;
    case EXCEPTION_FLT_OVERFLOW:
        return Kind::FloatOverflow;
    case EXCEPTION_FLT_UNDERFLOW:
        return Kind::FloatUnderflow;
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
    case kFloatMultipleFaults:
    case kFloatMultipleTraps:
        return Kind::InvalidFloat;
    case EXCEPTION_STACK_OVERFLOW:
        return Kind::StackOverflow;
    default:
        return Kind::OtherCode;
    }
}

// The module that holds the faulting instruction, else the address it named,
// else the one called.
const char* FaultModule(const fault::Fault& described, const char* called, ModuleName& found)
{
    // ModuleAt empties found before each lookup, so a failed instruction lookup leaves nothing
    // behind; the returned text lives in found, which must outlive its use.
    if (ModuleAt(described.instruction, found) || ModuleAt(described.address, found))
        return found.text;
    return called;
}

void DescribeForeignThrow(const ForeignThrow& thrown, const char* called, fault::TextBuffer& out)
{
    // An empty type name means the throw's structures could not be read, so only the module is
    // named.
    if (thrown.typeName[0] == '\0') {
        out.Append("Unknown exception in module '");
        out.Append(called);
        out.Append("'");
        return;
    }
    char name[ForeignThrow::kMaxName + 1];
    UndecorateTypeName(thrown.typeName, name, sizeof name);
    out.Append("Exception of type '");
    out.Append(name);
    out.Append("' in module '");
    out.Append(called);
    out.Append("'");
    // The what-text is added only for a type derived from std::exception whose text was read
    // non-empty.
    if (thrown.standard && thrown.what[0] != '\0') {
        out.Append(": ");
        out.Append(thrown.what);
    }
}

}  // namespace

bool ModuleAt(std::uintptr_t address, ModuleName& out) noexcept
{
    out.text[0] = '\0';
    HMODULE module = nullptr;
    // These flags find the module that holds the address without raising its load count, so
    // nothing has to be released; address 0 is refused first.
    if (address == 0 ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module))
        return false;
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH + 1);
    // A return above MAX_PATH means the path was cut, so it is refused rather than named wrongly.
    if (length == 0 || length > MAX_PATH)
        return false;
    const wchar_t* name = path;
    // Keeps what follows the last slash or backslash: C:\libs\scan.dll gives scan.dll.
    for (const wchar_t* p = path; *p != L'\0'; ++p) {
        if (*p == L'\\' || *p == L'/')
            name = p + 1;
    }
    // A length of -1 converts the terminator too; on failure, such as a name too long for the
    // buffer, out is emptied again.
    const int written = WideCharToMultiByte(CP_ACP, 0, name, -1, out.text, sizeof out.text, nullptr, nullptr);
    if (written <= 0) {
        out.text[0] = '\0';
        return false;
    }
    return true;
}

void Keep(const EXCEPTION_RECORD& record, CaughtException& out) noexcept
{
    out.code = record.ExceptionCode;
    out.address = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
    out.parameterCount = record.NumberParameters;
    out.information[0] = record.NumberParameters > 0 ? record.ExceptionInformation[0] : 0;
    out.information[1] = record.NumberParameters > 1 ? record.ExceptionInformation[1] : 0;
    ReadForeignThrow(record, out.thrown);
}

fault::Fault Classify(const CaughtException& caught) noexcept
{
    const Kind kind = KindOf(caught.code);
    // Only access violations and in-page errors carry the data address, in the second parameter:
    // information {1, 0x10} gives a Write at 0x10; other kinds get 0.
    const bool namesAddress = kind == Kind::AccessViolation || kind == Kind::BusError;
    return fault::Fault{kind, AccessOf(caught), caught.address,
                        namesAddress && caught.parameterCount > 1 ? caught.information[1] : 0, caught.code};
}

void DescribeException(const CaughtException& caught, const char* called, fault::TextBuffer& out) noexcept
{
    // Foreign throws and aborts are checked before Classify, which would give them OtherCode; no
    // stderr text is at hand here, hence the empty one.
    if (caught.code == kForeignCxxCode) {
        DescribeForeignThrow(caught.thrown, called, out);
        return;
    }
    if (caught.code == kAbortCode) {
        fault::DescribeAbort(called, "", out);
        return;
    }
    const fault::Fault described = Classify(caught);
    ModuleName found;
    // OtherCode comes from software, so its address says nothing of a faulting module and the
    // called one is named.
    const char* module = described.kind == Kind::OtherCode ? called : FaultModule(described, called, found);
    fault::DescribeFault(described, module, out);
}

}  // namespace loader::win32
