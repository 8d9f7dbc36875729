/*
 * Converts between the 32-bit values of Capabilities.h and TWAIN container memory. Reading goes
 * through ReadOneValue, which locks the application's block and unpacks its item with Decode.
 * Writing goes through AnswerOneValue or AnswerAllowed into Answer, which allocates a zeroed
 * block, locks it only while a lambda fills it in, and then hands the unlocked handle to the
 * capability. Encode and WriteItems pack each item. A throw during filling leaves the block
 * unreleased, so GlobalBlock frees it.
 */
#include "Containers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "GlobalMemory.h"

namespace twain_source {

namespace {

// The raw 32 bits of a value as it sits in a ONEVALUE's or RANGE's item.
TW_UINT32 Encode(TW_UINT16 itemType, TW_INT32 value)
{
    if (itemType != TWTY_FIX32)
        return static_cast<TW_UINT32>(value);
    // Whole takes the high 16 bits and Frac the low 16, so 300 << 16 gives Whole 300 and Frac 0.
    const TW_FIX32 fixed{static_cast<TW_INT16>(value >> 16), static_cast<TW_UINT16>(value & 0xffff)};
    TW_UINT32 raw = 0;
    // The item holds the TW_FIX32's bytes exactly as the struct lies in memory.
    std::memcpy(&raw, &fixed, sizeof fixed);
    return raw;
}

std::optional<TW_INT32> Decode(TW_UINT16 itemType, TW_UINT32 raw)
{
    switch (itemType) {
    case TWTY_INT8:
        // Signed types sign-extend their low bytes, so a raw 0xff is -1 as TWTY_INT8 and 255 as
        // TWTY_UINT8.
        return static_cast<TW_INT8>(raw & 0xff);
    case TWTY_UINT8:
        return static_cast<TW_INT32>(raw & 0xff);
    case TWTY_INT16:
        return static_cast<TW_INT16>(raw & 0xffff);
    // Only the low 16 bits count, whatever the application left above them.
    case TWTY_UINT16:
    case TWTY_BOOL:
        return static_cast<TW_INT32>(raw & 0xffff);
    case TWTY_INT32:
    case TWTY_UINT32:
        return static_cast<TW_INT32>(raw);
    case TWTY_FIX32: {
        TW_FIX32 fixed;
        std::memcpy(&fixed, &raw, sizeof fixed);
        // Reverses Encode: Whole 300 and Frac 32768 give 300 * 65536 + 32768, which is 300.5 dpi.
        return static_cast<TW_INT32>(fixed.Whole) * 65536 + fixed.Frac;
    }
    default:
        return std::nullopt;  // frames and strings: none of this source's capabilities
    }
}

// Writes the items of a list at their own size, from `at` on.
void WriteItems(TW_UINT16 itemType, const std::vector<TW_INT32>& values, TW_UINT8* at)
{
    // Items are packed at their type's own size, for example two bytes for TWTY_UINT16, so only
    // that many low bytes of each raw value are copied.
    const std::size_t size = TwainItemSize(itemType);
    for (TW_INT32 value : values) {
        const TW_UINT32 raw = Encode(itemType, value);
        std::memcpy(at, &raw, size);  // little-endian: the low-order bytes
        at += size;
    }
}

template <typename Container>
void Answer(TW_CAPABILITY& capability, TW_UINT16 conType, std::size_t size, auto fill)
{
    // The lock lives in an inner scope, so it is released before the handle goes to the
    // application. Release comes only after filling, so a throw frees the block.
    GlobalBlock block(size);
    {
        GlobalLockGuard lock(block.Get());
        // A lock that fails is reported like a failed allocation.
        if (!lock)
            throw std::bad_alloc();
        fill(*lock.template As<Container>());
    }
    capability.ConType = conType;
    capability.hContainer = block.Release();
}

// A value missing from the list yields index 0, the first item.
TW_UINT32 IndexOf(const std::vector<TW_INT32>& values, TW_INT32 value)
{
    const auto found = std::find(values.begin(), values.end(), value);
    return static_cast<TW_UINT32>(found == values.end() ? 0 : std::distance(values.begin(), found));
}

}  // namespace

std::optional<TW_INT32> ReadOneValue(const TW_CAPABILITY& capability, TW_UINT16 itemType)
{
    // Only a ONEVALUE is accepted as a value to set.
    if (capability.ConType != TWON_ONEVALUE)
        return std::nullopt;
    GlobalLockGuard lock(capability.hContainer);
    // The size check keeps a block smaller than the container from being read past its end.
    if (!lock || lock.Size() < sizeof(TW_ONEVALUE))
        return std::nullopt;
    const TW_ONEVALUE& container = *lock.As<const TW_ONEVALUE>();
    // An item of another type is refused rather than converted.
    if (container.ItemType != itemType)
        return std::nullopt;
    return Decode(itemType, container.Item);
}

void AnswerOneValue(TW_CAPABILITY& capability, TW_UINT16 itemType, TW_INT32 value)
{
    Answer<TW_ONEVALUE>(capability, TWON_ONEVALUE, sizeof(TW_ONEVALUE), [&](TW_ONEVALUE& container) {
        container.ItemType = itemType;
        container.Item = Encode(itemType, value);
    });
}

void AnswerAllowed(TW_CAPABILITY& capability, const CapabilityState& state)
{
    const Allowed& allowed = state.allowed;
    const TW_UINT16 type = state.itemType;
    switch (allowed.form) {
    case Allowed::Form::List:
        // A single allowed value is reported as a ONEVALUE holding the current value.
        if (allowed.values.size() == 1)
            return AnswerOneValue(capability, type, state.current);
        // The size is the header up to ItemList plus the items at their own size, so three
        // TWTY_UINT16 pixel types take offsetof plus 6 bytes.
        return Answer<TW_ENUMERATION>(capability, TWON_ENUMERATION,
                                      offsetof(TW_ENUMERATION, ItemList) + allowed.values.size() * TwainItemSize(type),
                                      [&](TW_ENUMERATION& container) {
                                          container.ItemType = type;
                                          container.NumItems = static_cast<TW_UINT32>(allowed.values.size());
                                          container.CurrentIndex = IndexOf(allowed.values, state.current);
                                          container.DefaultIndex = IndexOf(allowed.values, state.defaultValue);
                                          WriteItems(type, allowed.values, container.ItemList);
                                      });
    case Allowed::Form::Range:
        return Answer<TW_RANGE>(capability, TWON_RANGE, sizeof(TW_RANGE), [&](TW_RANGE& container) {
            container.ItemType = type;
            container.MinValue = Encode(type, allowed.minimum);
            container.MaxValue = Encode(type, allowed.maximum);
            container.StepSize = Encode(type, allowed.step);
            container.DefaultValue = Encode(type, state.defaultValue);
            container.CurrentValue = Encode(type, state.current);
        });
    case Allowed::Form::Array:
        // An array carries no current or default index, because its value is the whole list.
        return Answer<TW_ARRAY>(capability, TWON_ARRAY,
                                offsetof(TW_ARRAY, ItemList) + allowed.values.size() * TwainItemSize(type),
                                [&](TW_ARRAY& container) {
                                    container.ItemType = type;
                                    container.NumItems = static_cast<TW_UINT32>(allowed.values.size());
                                    WriteItems(type, allowed.values, container.ItemList);
                                });
    }
}

}  // namespace twain_source
