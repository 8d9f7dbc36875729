#include "Imports.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "Endings.h"
#include "ExceptionText.h"
#include "LibraryWatch.h"

namespace loader::win32 {

namespace {

struct StandIn {
    const char* name;
    Import import;
    FARPROC address;
};

// Casting through void* lets a function pointer of any signature fit the one FARPROC field.
template <typename Function>
StandIn Entry(const char* name, Import import, Function* standIn)
{
    return {name, import, reinterpret_cast<FARPROC>(reinterpret_cast<void*>(standIn))};
}

// The GetProcAddress stand-in is here too, so that a library that looks a
// function up gets what its imports get.
const StandIn kEntries[] = {
    Entry("AddDllDirectory", Import::AddDllDirectory, &watch::AddDllDirectory),
    Entry("AddVectoredContinueHandler", Import::AddVectoredContinueHandler, &watch::AddVectoredContinueHandler),
    Entry("AddVectoredExceptionHandler", Import::AddVectoredExceptionHandler, &watch::AddVectoredExceptionHandler),
    Entry("CreateDialogIndirectParamA", Import::CreateDialogIndirectParamA, &watch::CreateDialogIndirectParamA),
    Entry("CreateDialogIndirectParamW", Import::CreateDialogIndirectParamW, &watch::CreateDialogIndirectParamW),
    Entry("CreateDialogParamA", Import::CreateDialogParamA, &watch::CreateDialogParamA),
    Entry("CreateDialogParamW", Import::CreateDialogParamW, &watch::CreateDialogParamW),
    Entry("CreateThread", Import::CreateThread, &watch::CreateThread),
    Entry("CreateWindowExA", Import::CreateWindowExA, &watch::CreateWindowExA),
    Entry("CreateWindowExW", Import::CreateWindowExW, &watch::CreateWindowExW),
    Entry("ExitProcess", Import::ExitProcess, &endings::ExitProcess),
    Entry("ExitThread", Import::ExitThread, &endings::ExitThread),
    Entry("GetModuleHandleExA", Import::GetModuleHandleExA, &watch::GetModuleHandleExA),
    Entry("GetModuleHandleExW", Import::GetModuleHandleExW, &watch::GetModuleHandleExW),
    Entry("GetProcAddress", Import::GetProcAddress, &watch::GetProcAddress),
    Entry("KillTimer", Import::KillTimer, &watch::KillTimer),
    Entry("RemoveDllDirectory", Import::RemoveDllDirectory, &watch::RemoveDllDirectory),
    Entry("RemoveVectoredContinueHandler", Import::RemoveVectoredContinueHandler,
          &watch::RemoveVectoredContinueHandler),
    Entry("RemoveVectoredExceptionHandler", Import::RemoveVectoredExceptionHandler,
          &watch::RemoveVectoredExceptionHandler),
    Entry("SetTimer", Import::SetTimer, &watch::SetTimer),
    Entry("SetWindowLongA", Import::SetWindowLongA, &watch::SetWindowLongA),
#if defined(_WIN64)
    Entry("SetWindowLongPtrA", Import::WindowLongPtrA, &watch::SetWindowLongPtrA),
    Entry("SetWindowLongPtrW", Import::WindowLongPtrW, &watch::SetWindowLongPtrW),
#endif
    Entry("SetWindowLongW", Import::SetWindowLongW, &watch::SetWindowLongW),
    Entry("SetWindowsHookExA", Import::SetWindowsHookExA, &watch::SetWindowsHookExA),
    Entry("SetWindowsHookExW", Import::SetWindowsHookExW, &watch::SetWindowsHookExW),
    Entry("TerminateProcess", Import::TerminateProcess, &endings::TerminateProcess),
    Entry("UnhookWindowsHookEx", Import::UnhookWindowsHookEx, &watch::UnhookWindowsHookEx),
    Entry("_Exit", Import::UpperExit, &endings::UpperExit),
    Entry("_assert", Import::Assert, &endings::Assert),
    Entry("_beginthread", Import::BeginThread, &watch::BeginThread),
    Entry("_beginthreadex", Import::BeginThreadEx, &watch::BeginThreadEx),
    Entry("_exit", Import::UnderscoreExit, &endings::UnderscoreExit),
    Entry("_invalid_parameter_noinfo", Import::InvalidParameter, &endings::InvalidParameter),
    Entry("_invalid_parameter_noinfo_noreturn", Import::InvalidParameterNoReturn, &endings::InvalidParameterNoReturn),
    Entry("_invoke_watson", Import::InvokeWatson, &endings::InvokeWatson),
    Entry("_purecall", Import::PureCall, &endings::PureCall),
    Entry("_wassert", Import::WideAssert, &endings::WideAssert),
    Entry("abort", Import::Abort, &endings::Abort),
    Entry("exit", Import::Exit, &endings::ExitRuntime),
    Entry("quick_exit", Import::QuickExit, &endings::QuickExit),
};

// The entries sorted by name, as strcmp orders them, once.
const std::array<StandIn, std::size(kEntries)>& Table()
{
    // A function-local static, so the copy and sort run once, on the first call from any thread.
    // Find relies only on this sorted copy, not on the order of kEntries.
    static const auto table = [] {
        std::array<StandIn, std::size(kEntries)> sorted;
        std::copy(std::begin(kEntries), std::end(kEntries), sorted.begin());
        std::sort(sorted.begin(), sorted.end(),
                  [](const StandIn& a, const StandIn& b) { return std::strcmp(a.name, b.name) < 0; });
        return sorted;
    }();
    return table;
}

// lower_bound finds the first entry not less than the name, and that entry is a match only if
// strcmp says the two are equal. An unknown name, or one past the last entry, gives nullptr.
// Matching is case-sensitive and goes by byte value, so "_Exit" sorts after "UnhookWindowsHookEx"
// and before "_assert".
const StandIn* Find(const char* name) noexcept
{
    const auto& table = Table();
    const auto before = [](const StandIn& entry, const char* wanted) { return std::strcmp(entry.name, wanted) < 0; };
    const auto found = std::lower_bound(table.begin(), table.end(), name, before);
    return found != table.end() && std::strcmp(found->name, name) == 0 ? &*found : nullptr;
}

// Compares only as many characters as the prefix has, ignoring case, so "KERNEL32.DLL" matches
// "kernel32.". A text shorter than the prefix differs at its terminator and fails.
bool StartsWithNoCase(const char* text, const char* prefix)
{
    return _strnicmp(text, prefix, std::strlen(prefix)) == 0;
}

// The modules whose functions the table names: the system's own, and the C
// runtimes of MinGW and of the other common Windows compiler, old and new.
bool IsSystemModuleName(const char* name)
{
    // The trailing dots keep "kernel32." from matching a longer name that merely begins the same
    // way. "msvcr" and "ucrtbase" have no dot, so numbered variants such as msvcr120.dll match
    // too.
    static const char* const kNames[] = {"kernel32.", "kernelbase.", "user32.", "msvcr", "ucrtbase", "api-ms-win-"};
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [name](const char* prefix) { return StartsWithNoCase(name, prefix); });
}

bool IsSystemModule(HMODULE module)
{
    ModuleName name;
    return ModuleAt(reinterpret_cast<std::uintptr_t>(module), name) && IsSystemModuleName(name.text);
}

// The library's import address table made writable for the life of the
// object: the whole table at once where the image names it, since each change
// of protection costs a call into the system.
class WritableSlots {
public:
    // A directory without an address leaves begin_ null, and so does a failed VirtualProtect. In
    // both cases the destructor restores nothing and Write unprotects one slot at a time.
    WritableSlots(BYTE* base, const IMAGE_DATA_DIRECTORY& table)
        : begin_(table.VirtualAddress != 0 ? base + table.VirtualAddress : nullptr), size_(table.Size)
    {
        if (begin_ != nullptr && !VirtualProtect(begin_, size_, PAGE_READWRITE, &previous_))
            begin_ = nullptr;
    }
    // A copy would restore the saved protection a second time from its own destructor.
    WritableSlots(const WritableSlots&) = delete;
    WritableSlots& operator=(const WritableSlots&) = delete;
    // Restores the protection the constructor saved. previous_ is reused as the out parameter,
    // which VirtualProtect must be given.
    ~WritableSlots()
    {
        if (begin_ != nullptr)
            VirtualProtect(begin_, size_, previous_, &previous_);
    }

    // A slot lying wholly inside the writable range is written directly. Any other slot has its
    // own page unprotected, written and restored. If that unprotect fails, the slot keeps its old
    // address.
    void Write(IMAGE_THUNK_DATA& slot, FARPROC address) const
    {
        const auto at = reinterpret_cast<BYTE*>(&slot);
        if (begin_ != nullptr && at >= begin_ && at + sizeof slot <= begin_ + size_) {
            slot.u1.Function = reinterpret_cast<ULONG_PTR>(address);
            return;
        }
        DWORD previous = 0;
        if (!VirtualProtect(&slot, sizeof slot, PAGE_READWRITE, &previous))
            return;
        slot.u1.Function = reinterpret_cast<ULONG_PTR>(address);
        VirtualProtect(&slot, sizeof slot, previous, &previous);
    }

private:
    // Start of the range made writable, or null when there is none; size_ is its length and
    // previous_ its former protection.
    BYTE* begin_;
    SIZE_T size_;
    DWORD previous_ = 0;
};

}  // namespace

std::optional<StandInMatch> StandInFor(HMODULE module, const char* name) noexcept
{
    // A small number is an ordinal, not a name.
    if (reinterpret_cast<ULONG_PTR>(name) <= 0xFFFF)
        return std::nullopt;
    // The table is searched first, so the module's name is asked for only when the name is one the
    // loader stands in for.
    const StandIn* standIn = Find(name);
    if (standIn == nullptr || !IsSystemModule(module))
        return std::nullopt;
    return StandInMatch{standIn->import, standIn->address};
}

// library must be the base of a mapped image, since the DOS and NT headers are read straight from
// it.
void Redirect(HMODULE library, Originals& originals) noexcept
{
    auto* const base = reinterpret_cast<BYTE*>(library);
    const auto& dos = *reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto& nt = *reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos.e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return;
    // Made writable once for the whole loop and restored when writable leaves scope at the end of
    // the function.
    const WritableSlots writable(base, nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IAT]);
    // The descriptor array ends with an entry whose Name is zero.
    for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        // Without the table of names the bound slots no longer say what they hold.
        if (entry->OriginalFirstThunk == 0 || !IsSystemModuleName(reinterpret_cast<const char*>(base + entry->Name)))
            continue;
        // names and slots advance in step: the nth name describes the nth slot, and the name list
        // ends at a zero entry.
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // Ordinal imports have no name to look up and stay bound as they are.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto& byName = *reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (const StandIn* found = Find(reinterpret_cast<const char*>(byName.Name))) {
                originals[static_cast<std::size_t>(found->import)] = reinterpret_cast<FARPROC>(slots->u1.Function);
                writable.Write(*slots, found->address);
            }
        }
    }
}

}  // namespace loader::win32
