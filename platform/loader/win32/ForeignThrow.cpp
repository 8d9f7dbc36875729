#include "ForeignThrow.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace loader::win32 {

namespace {

// The magic numbers of that compiler's throws, one per version of its
// exception structures.
constexpr ULONG_PTR kMagics[] = {0x19930520, 0x19930521, 0x19930522};

// The structures, as that compiler lays them out. Their 32-bit fields are
// offsets from the image base (ExceptionInformation[3]) on 64-bit systems and
// plain addresses on 32-bit ones.
struct ThrowInfo {
    std::uint32_t attributes;
    std::int32_t unwind;
    std::int32_t forwardCompatibility;
    std::int32_t catchableTypes;  // -> CatchableTypeArray
};

struct CatchableTypeArray {
    std::int32_t count;
    std::int32_t types[1];  // -> CatchableType, `count` of them
};

struct CatchableType {
    std::uint32_t properties;
    std::int32_t type;  // -> TypeDescriptor
    std::int32_t memberDisplacement;
    std::int32_t virtualBaseTableDisplacement;  // -1 unless the base is virtual
    std::int32_t virtualBaseDisplacement;
    std::int32_t size;
    std::int32_t copyFunction;
};

struct TypeDescriptor {
    const void* virtualTable;
    void* spare;
    char name[1];  // Zero-terminated.
};

// std::exception in that compiler's library: the virtual table's pointer,
// then the what-text and whether the object owns it.
struct StandardException {
    const void* virtualTable;
    const char* what;
    bool ownsWhat;
};

constexpr char kStandardExceptionName[] = ".?AVexception@std@@";

// More catchable types than any real hierarchy has: a broken count is not followed.
constexpr std::int32_t kMaxCatchableTypes = 64;

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// How many bytes from the address on may be read without a fault, up to
// `wanted`: committed memory without a guard and with read access.
std::size_t ReadableBytes(std::uintptr_t address, std::size_t wanted)
{
    std::size_t readable = 0;
    while (readable < wanted) {
        MEMORY_BASIC_INFORMATION region{};
        const std::uintptr_t at = address + readable;
        if (at < address || VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0)
            break;
        if (region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0 ||
            (region.Protect & kReadable) == 0)
            break;
        readable += reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize - at;
    }
    return readable < wanted ? readable : wanted;
}

bool Readable(std::uintptr_t address, std::size_t size)
{
    return address != 0 && ReadableBytes(address, size) == size;
}

// Copies the structure at the address into out; false when it cannot be read.
template <typename Structure>
bool ReadAt(std::uintptr_t address, Structure& out)
{
    if (!Readable(address, sizeof out))
        return false;
    std::memcpy(&out, reinterpret_cast<const void*>(address), sizeof out);
    return true;
}

// Copies a zero-terminated text into out, cut to size - 1 bytes; empty when
// its first byte cannot be read.
void ReadText(std::uintptr_t address, char* out, std::size_t size)
{
    const std::size_t readable = address != 0 ? ReadableBytes(address, size - 1) : 0;
    const auto* text = reinterpret_cast<const char*>(address);
    std::size_t length = 0;
    while (length < readable && text[length] != '\0') {
        out[length] = text[length];
        ++length;
    }
    out[length] = '\0';
}

// The address a 32-bit field of the structures stands for; 0 for none.
class Resolver {
public:
    explicit Resolver(std::uintptr_t imageBase) : imageBase_(imageBase) {}

    std::uintptr_t operator()(std::int32_t field) const
    {
        if (field == 0)
            return 0;
        if constexpr (sizeof(void*) == 8)
            return imageBase_ + static_cast<std::uint32_t>(field);
        else
            return static_cast<std::uint32_t>(field);
    }

private:
    std::uintptr_t imageBase_;
};

// The address of the base class's part of the object.
std::uintptr_t BaseOf(std::uintptr_t object, const CatchableType& type)
{
    std::uintptr_t at = object;
    if (type.virtualBaseTableDisplacement >= 0) {
        std::uintptr_t table = 0;
        std::int32_t offset = 0;
        if (!ReadAt(object + type.virtualBaseTableDisplacement, table) ||
            !ReadAt(table + type.virtualBaseDisplacement, offset))
            return 0;
        at += type.virtualBaseTableDisplacement + offset;
    }
    return at + type.memberDisplacement;
}

void ReadWhat(std::uintptr_t standardPart, ForeignThrow& out)
{
    StandardException standard{};
    if (standardPart != 0 && ReadAt(standardPart, standard))
        ReadText(reinterpret_cast<std::uintptr_t>(standard.what), out.what, sizeof out.what);
}

// Reads the type's name, and whether it or a base of it is std::exception.
void ReadTypes(const Resolver& resolve, std::uintptr_t object, const ThrowInfo& info, ForeignThrow& out)
{
    CatchableTypeArray array{};
    const std::uintptr_t arrayAt = resolve(info.catchableTypes);
    if (!ReadAt(arrayAt, array) || array.count <= 0 || array.count > kMaxCatchableTypes)
        return;
    for (std::int32_t i = 0; i < array.count; ++i) {
        std::int32_t field = 0;
        CatchableType type{};
        if (!ReadAt(arrayAt + offsetof(CatchableTypeArray, types) + i * sizeof field, field) ||
            !ReadAt(resolve(field), type))
            continue;
        char name[ForeignThrow::kMaxName + 1];
        ReadText(resolve(type.type) + offsetof(TypeDescriptor, name), name, sizeof name);
        if (i == 0)
            std::memcpy(out.typeName, name, sizeof name);
        if (!out.standard && std::strcmp(name, kStandardExceptionName) == 0) {
            out.standard = true;
            ReadWhat(BaseOf(object, type), out);
        }
    }
}

}  // namespace

void ReadForeignThrow(const EXCEPTION_RECORD& record, ForeignThrow& out) noexcept
{
    out.typeName[0] = '\0';
    out.standard = false;
    out.what[0] = '\0';
    const DWORD wanted = sizeof(void*) == 8 ? 4 : 3;
    if (record.ExceptionCode != kForeignCxxCode || record.NumberParameters < wanted ||
        record.NumberParameters > EXCEPTION_MAXIMUM_PARAMETERS)
        return;
    const ULONG_PTR* information = record.ExceptionInformation;
    if (std::find(std::begin(kMagics), std::end(kMagics), information[0]) == std::end(kMagics))
        return;
    const Resolver resolve(sizeof(void*) == 8 ? information[3] : 0);
    ThrowInfo info{};
    if (ReadAt(information[2], info))
        ReadTypes(resolve, information[1], info, out);
}

void UndecorateTypeName(const char* decorated, char* out, std::size_t size) noexcept
{
    // Hand-written: the system's undecorator lives in a library the harness
    // would load for this alone, and these names are classes in namespaces.
    const auto copyAsIs = [&] {
        std::strncpy(out, decorated, size - 1);
        out[size - 1] = '\0';
    };
    const std::size_t length = std::strlen(decorated);
    const bool classOrStruct = std::strncmp(decorated, ".?AV", 4) == 0 || std::strncmp(decorated, ".?AU", 4) == 0;
    if (!classOrStruct || length < 7 || std::strcmp(decorated + length - 2, "@@") != 0 ||
        std::strpbrk(decorated + 4, "?$") != nullptr) {
        copyAsIs();
        return;
    }
    // "name@inner@outer@@": the parts from the last to the first, joined by "::".
    std::size_t written = 0;
    const auto append = [&](const char* from, std::size_t count) {
        for (std::size_t i = 0; i < count && written + 1 < size; ++i)
            out[written++] = from[i];
    };
    const char* const first = decorated + 4;
    const char* end = decorated + length - 2;
    while (end > first) {
        const char* start = end;
        while (start > first && start[-1] != '@')
            --start;
        if (written > 0)
            append("::", 2);
        append(start, static_cast<std::size_t>(end - start));
        end = start > first ? start - 1 : first;
    }
    out[written] = '\0';
}

}  // namespace loader::win32
