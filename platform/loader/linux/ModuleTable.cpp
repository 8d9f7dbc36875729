#include "ModuleTable.h"

#include "ModuleMap.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstring>
#include <span>
#include <thread>

namespace {

using loader::LibraryEvent;
using loader::ModuleName;

constexpr std::size_t kMaxLibraries = 16;
constexpr std::size_t kNameSize = ModuleName::kMaxName + 1;

// How often a reader tries again when a write got in the way of its copy. A
// write that a signal interrupted on its own thread never ends while the
// handler reads, so the reader gives up after these.
constexpr int kReadAttempts = 3;

constexpr char kUnrecordedName[] = "library";

// The signal handlers read the record while a loader thread may be writing
// it, so every field is an atomic under a sequence number that is odd while a
// write is under way (a sequence lock). A reader keeps its copy only when the
// number was even and unchanged around it; the atomics make a torn copy merely
// discarded, never undefined.
using Name = std::atomic<char>[kNameSize];

// Marks a write for the life of the object. Runs on a loader thread only.
class SequenceWrite {
public:
    explicit SequenceWrite(std::atomic<unsigned>& sequence) : sequence_(sequence)
    {
        sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    SequenceWrite(const SequenceWrite&) = delete;
    SequenceWrite& operator=(const SequenceWrite&) = delete;
    ~SequenceWrite() { sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

private:
    std::atomic<unsigned>& sequence_;
};

// Runs the copy until it saw no write, at most kReadAttempts times; false when
// every attempt met one. Async-signal-safe: loads only.
template <typename Copy>
bool SequenceRead(const std::atomic<unsigned>& sequence, Copy&& copy)
{
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const unsigned before = sequence.load(std::memory_order_acquire);
        if ((before & 1U) != 0)
            continue;
        copy();
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(std::memory_order_relaxed) == before)
            return true;
    }
    return false;
}

void StoreName(Name& to, const char* from)
{
    std::size_t i = 0;
    for (; i + 1 < kNameSize && from[i] != '\0'; ++i)
        to[i].store(from[i], std::memory_order_relaxed);
    to[i].store('\0', std::memory_order_relaxed);
}

// Async-signal-safe: loads only.
void LoadName(const Name& from, ModuleName& to)
{
    for (std::size_t i = 0; i < kNameSize; ++i) {
        to.text[i] = from[i].load(std::memory_order_relaxed);
        if (to.text[i] == '\0')
            return;
    }
    to.text[kNameSize - 1] = '\0';
}

// The part of the path after its last '/'. Not for signal handlers: memrchr
// is not among the async-signal-safe functions.
const char* BaseName(const char* path)
{
    const auto* slash = static_cast<const char*>(memrchr(path, '/', std::strlen(path)));
    return slash != nullptr ? slash + 1 : path;
}

struct Slot {
    std::atomic<unsigned> sequence{0};
    std::atomic<void*> handle{nullptr};  // Null while the slot is free.
    std::atomic<std::uintptr_t> low{0};  // The range [low, high); empty when it could not be found.
    std::atomic<std::uintptr_t> high{0};
    Name name{};
    unsigned references = 0;  // Read and written under g_writer only.
    // What `name` holds, for the writers: a library loaded again under the
    // name the slot already holds has it left as it is. Under g_writer only.
    char written[kNameSize] = {};
};

// The library last loaded or released, by the slot that records it. Its name
// stays in the slot after the release, until the slot is taken by another
// load, which then is the last event. Only a library loaded when every slot
// was taken has its name copied here.
struct LastSlot {
    static constexpr int kOwnName = -1;

    std::atomic<unsigned> sequence{0};
    std::atomic<LibraryEvent> event{LibraryEvent::None};
    std::atomic<int> slot{kOwnName};
    Name name{};
};

// Lets one loader thread at a time write the record. A spin lock rather than
// a mutex: the record is written twice per press and held for a few dozen
// instructions, where a mutex's lock and unlock cost more than the writing.
class WriterLock {
public:
    void lock()
    {
        while (locked_.test_and_set(std::memory_order_acquire))
            std::this_thread::yield();
    }
    void unlock() { locked_.clear(std::memory_order_release); }

private:
    std::atomic_flag locked_;
};

// The record is process-wide because the signal handlers, which have no other
// way in, must find it. Writers take g_writer, since any thread may load.
Slot g_slots[kMaxLibraries];
LastSlot g_last;
WriterLock g_writer;

// How many slots from the first have ever been used, so that a search stops
// there: the harness holds one library at a time.
std::atomic<std::size_t> g_slotsUsed{0};

std::span<Slot> UsedSlots()
{
    return std::span<Slot>(g_slots, g_slotsUsed.load(std::memory_order_acquire));
}

// The slot that records the handle; for null, a free slot, or null when all are taken.
Slot* SlotOf(void* handle)
{
    for (Slot& slot : UsedSlots()) {
        if (slot.handle.load(std::memory_order_relaxed) == handle)
            return &slot;
    }
    if (handle != nullptr || g_slotsUsed.load(std::memory_order_relaxed) == kMaxLibraries)
        return nullptr;
    return &g_slots[g_slotsUsed.load(std::memory_order_relaxed)];
}

// The range that the library's segments were mapped into, as the dynamic
// linker worked it out from the program headers: _dl_find_object on the
// library's dynamic section, which lies inside it. Empty when it fails.
void FindRange(void* handle, std::uintptr_t& low, std::uintptr_t& high)
{
    low = high = 0;
    const link_map* map = loader::LinkMapOf(handle);
    dl_find_object found;  // filled by _dl_find_object; read only when it succeeds
    if (map == nullptr || _dl_find_object(map->l_ld, &found) != 0)
        return;
    low = reinterpret_cast<std::uintptr_t>(found.dlfo_map_start);
    high = reinterpret_cast<std::uintptr_t>(found.dlfo_map_end);
}

void RecordEvent(LibraryEvent event, const Slot& slot)
{
    const SequenceWrite write(g_last.sequence);
    g_last.event.store(event, std::memory_order_relaxed);
    g_last.slot.store(static_cast<int>(&slot - g_slots), std::memory_order_relaxed);
}

// For a library that no slot records.
void RecordEvent(LibraryEvent event, const char* name)
{
    const SequenceWrite write(g_last.sequence);
    g_last.event.store(event, std::memory_order_relaxed);
    g_last.slot.store(LastSlot::kOwnName, std::memory_order_relaxed);
    StoreName(g_last.name, name);
}

// Records a newly loaded library in a free slot; null when every slot is
// taken. Runs under g_writer.
Slot* TakeSlot(void* handle, const char* path)
{
    Slot* slot = SlotOf(nullptr);
    if (slot == nullptr)
        return nullptr;
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    FindRange(handle, low, high);
    {
        const SequenceWrite write(slot->sequence);
        slot->low.store(low, std::memory_order_relaxed);
        slot->high.store(high, std::memory_order_relaxed);
        const char* name = BaseName(path);
        if (std::strncmp(slot->written, name, kNameSize - 1) != 0) {
            StoreName(slot->name, name);
            std::strncpy(slot->written, name, kNameSize - 1);
        }
        slot->handle.store(handle, std::memory_order_relaxed);
    }
    const std::size_t used = g_slotsUsed.load(std::memory_order_relaxed);
    if (slot == g_slots + used)
        g_slotsUsed.store(used + 1, std::memory_order_release);
    return slot;
}

// The recorded library that holds the address. Async-signal-safe: loads only.
bool RecordedModuleAt(std::uintptr_t address, ModuleName& out)
{
    for (const Slot& slot : UsedSlots()) {
        bool inside = false;
        const bool read = SequenceRead(slot.sequence, [&] {
            inside = slot.handle.load(std::memory_order_relaxed) != nullptr &&
                     slot.low.load(std::memory_order_relaxed) <= address &&
                     address < slot.high.load(std::memory_order_relaxed);
            if (inside)
                LoadName(slot.name, out);
        });
        if (read && inside)
            return true;
    }
    return false;
}

}  // namespace

namespace loader {

const link_map* LinkMapOf(void* handle) noexcept
{
    const auto fromDlinfo = [](void* of) -> const link_map* {
        link_map* map = nullptr;
        return dlinfo(of, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
    };
    static const bool handleIsLinkMap = fromDlinfo(handle) == handle;
    return handleIsLinkMap ? static_cast<const link_map*>(handle) : fromDlinfo(handle);
}

void RecordLoad(void* handle, const char* path) noexcept
{
    const std::lock_guard lock(g_writer);
    Slot* slot = SlotOf(handle);
    if (slot == nullptr)
        slot = TakeSlot(handle, path);
    if (slot == nullptr) {
        RecordEvent(LibraryEvent::Loaded, BaseName(path));
        return;
    }
    ++slot->references;
    RecordEvent(LibraryEvent::Loaded, *slot);
}

void RecordRelease(void* handle) noexcept
{
    const std::lock_guard lock(g_writer);
    Slot* slot = SlotOf(handle);
    if (slot == nullptr) {
        RecordEvent(LibraryEvent::Released, kUnrecordedName);
        return;
    }
    RecordEvent(LibraryEvent::Released, *slot);
    if (--slot->references > 0)
        return;
    const SequenceWrite write(slot->sequence);
    slot->handle.store(nullptr, std::memory_order_relaxed);
    slot->low.store(0, std::memory_order_relaxed);
    slot->high.store(0, std::memory_order_relaxed);
}

Ownership RecordedOwnership(void* handle, const void* address) noexcept
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (const Slot& slot : UsedSlots()) {
        bool match = false;
        std::uintptr_t low = 0;
        std::uintptr_t high = 0;
        const bool read = SequenceRead(slot.sequence, [&] {
            match = slot.handle.load(std::memory_order_relaxed) == handle;
            low = slot.low.load(std::memory_order_relaxed);
            high = slot.high.load(std::memory_order_relaxed);
        });
        if (!read || !match)
            continue;
        if (low == high)
            return Ownership::Unrecorded;
        return low <= at && at < high ? Ownership::Inside : Ownership::Outside;
    }
    return Ownership::Unrecorded;
}

bool ModuleAt(std::uintptr_t address, ModuleName& out) noexcept
{
    out.text[0] = '\0';
    if (address == 0)
        return false;
    if (RecordedModuleAt(address, out))
        return true;
    out.text[0] = '\0';
    return MappedModuleAt(address, out);
}

LastLibrary LastLibraryEvent() noexcept
{
    LastLibrary last;
    int slot = LastSlot::kOwnName;
    const bool read = SequenceRead(g_last.sequence, [&] {
        last.event = g_last.event.load(std::memory_order_relaxed);
        slot = g_last.slot.load(std::memory_order_relaxed);
        if (slot == LastSlot::kOwnName)
            LoadName(g_last.name, last.name);
    });
    if (!read)
        return LastLibrary{};
    if (slot != LastSlot::kOwnName &&
        !SequenceRead(g_slots[slot].sequence, [&] { LoadName(g_slots[slot].name, last.name); }))
        return LastLibrary{};
    return last;
}

}  // namespace loader
