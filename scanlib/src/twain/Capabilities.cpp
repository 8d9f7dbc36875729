/*
 * Reads and sets TWAIN capability values, which travel in GlobalAlloc blocks. Current asks the
 * source for a value with MSG_GETCURRENT, takes ownership of the block it returns, locks it, and
 * lets CurrentOf pick the current item according to the container type, checking the block's size
 * before each read. Set fills a zeroed ONEVALUE block and sends it with MSG_SET. Value::Integer
 * and Value::Number decode the 32 raw bits according to the item type.
 */
#include "Capabilities.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace scanlib::twain {

namespace {

struct FreeGlobal {
    void operator()(void* handle) const { GlobalFree(handle); }
};
using GlobalHandle = std::unique_ptr<void, FreeGlobal>;

// The address of a global block for a scope; null when the lock failed.
class Locked {
public:
    explicit Locked(HGLOBAL handle) : handle_(handle), address_(GlobalLock(handle)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked()
    {
        // A failed lock has nothing to undo, so unlocking happens only when an address was
        // obtained.
        if (address_)
            GlobalUnlock(handle_);
    }

    const std::uint8_t* Bytes() const { return static_cast<const std::uint8_t*>(address_); }
    void* Address() const { return address_; }
    std::size_t Size() const { return GlobalSize(handle_); }

private:
    HGLOBAL handle_;
    void* address_;
};

template <typename Container>
const Container* Read(const Locked& lock, std::size_t size = sizeof(Container))
{
    // Returns null when the lock failed or the block is shorter than `size`. For an enumeration,
    // the caller passes only the header's length, because the list's length is not known until
    // NumItems has been read.
    return lock.Address() && lock.Size() >= size ? reinterpret_cast<const Container*>(lock.Bytes()) : nullptr;
}

std::optional<Value> CurrentOf(TW_UINT16 conType, const Locked& lock)
{
    switch (conType) {
    case TWON_ONEVALUE:
        if (const auto* one = Read<TW_ONEVALUE>(lock))
            return Value{one->ItemType, one->Item};
        return std::nullopt;
    case TWON_RANGE:
        if (const auto* range = Read<TW_RANGE>(lock))
            return Value{range->ItemType, range->CurrentValue};
        return std::nullopt;
    case TWON_ENUMERATION: {
        const auto* list = Read<TW_ENUMERATION>(lock, offsetof(TW_ENUMERATION, ItemList));
        if (!list)
            return std::nullopt;
        const std::size_t size = TwainItemSize(list->ItemType);
        // With NumItems 4 and 2-byte items, the block needs the header plus 8 bytes, and
        // CurrentIndex must be 0 to 3. A size of 0 means the item type cannot be decoded.
        if (size == 0 || list->CurrentIndex >= list->NumItems ||
            lock.Size() < offsetof(TW_ENUMERATION, ItemList) + std::size_t{list->NumItems} * size)
            return std::nullopt;
        // Zeroed first, so the bytes above an item shorter than four stay 0.
        TW_UINT32 raw = 0;
        std::memcpy(&raw, list->ItemList + std::size_t{list->CurrentIndex} * size, size);  // the low-order bytes
        return Value{list->ItemType, raw};
    }
    default:
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::int64_t> Value::Integer() const
{
    switch (itemType) {
    case TWTY_INT8:
        // Masking drops any bits above the item's width, and the cast sign-extends: raw 0x000000ff
        // as TWTY_INT8 gives -1.
        return static_cast<TW_INT8>(raw & 0xff);
    case TWTY_UINT8:
        return raw & 0xff;
    case TWTY_INT16:
        return static_cast<TW_INT16>(raw & 0xffff);
    case TWTY_UINT16:
    case TWTY_BOOL:
        return raw & 0xffff;
    case TWTY_INT32:
        return static_cast<TW_INT32>(raw);
    case TWTY_UINT32:
        return raw;
    default:
        return std::nullopt;
    }
}

std::optional<double> Value::Number() const
{
    // Every type other than TWTY_FIX32 goes through Integer, so a type that Integer does not
    // decode gives nothing here too.
    if (itemType != TWTY_FIX32) {
        const std::optional<std::int64_t> whole = Integer();
        return whole ? std::optional<double>(static_cast<double>(*whole)) : std::nullopt;
    }
    TW_FIX32 fixed;
    // Reinterprets the raw bytes as the TW_FIX32 structure the source put there.
    std::memcpy(&fixed, &raw, sizeof fixed);
    return FromFix32(fixed);
}

std::optional<Value> Current(OpenSource& source, TW_UINT16 capability)
{
    // A null hContainer means a call that fills nothing leaves the handle null.
    TW_CAPABILITY request{capability, TWON_DONTCARE16, nullptr};
    const Answer answer = source.Call(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &request);
    // The handle is wrapped before the return code is checked, so a block returned alongside a
    // failure is still freed.
    const GlobalHandle container(request.hContainer);  // the source's, now ours to free
    if (answer.rc != TWRC_SUCCESS || !container)
        return std::nullopt;
    // Declared after `container`, so it is destroyed first: the block is unlocked before it is
    // freed.
    const Locked lock(container.get());
    return CurrentOf(request.ConType, lock);
}

Answer Set(OpenSource& source, TW_UINT16 capability, Value value)
{
    // GHND zero-fills the block, so any bytes that `one` does not cover are 0.
    const GlobalHandle container(GlobalAlloc(GHND, sizeof(TW_ONEVALUE)));
    if (!container)
        throw std::bad_alloc();
    {
        // The inner scope unlocks the block before it is handed to the source.
        const Locked lock(container.get());
        if (!lock.Address())
            throw std::bad_alloc();
        const TW_ONEVALUE one{value.itemType, value.raw};
        std::memcpy(lock.Address(), &one, sizeof one);
    }
    TW_CAPABILITY request{capability, TWON_ONEVALUE, container.get()};
    // The block is freed when this function returns, which is after the source has answered.
    return source.Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &request);
}

}  // namespace scanlib::twain
