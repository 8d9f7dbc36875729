#pragma once
// Reading and setting a source's capabilities, each value in a container of
// GlobalAlloc memory as TWAIN passes them: a ONEVALUE for a setting, and for
// the current value whichever container the source answers with (ONEVALUE,
// ENUMERATION or RANGE). Every container is freed once read.

#include <cstdint>
#include <optional>

#include "Session.h"
#include "Twain.h"

namespace scanlib::twain {

// A value as a ONEVALUE carries it: the item type and the item's 32 bits,
// of which an item of fewer bytes uses the low-order ones.
struct Value {
    TW_UINT16 itemType;
    TW_UINT32 raw;

    // The value as a whole number (signed types sign-extended), or nothing
    // for a type that is none.
    std::optional<std::int64_t> Integer() const;
    // Whole numbers and TWTY_FIX32 as a number, or nothing.
    std::optional<double> Number() const;
};

// The capability's current value, or nothing when the source does not tell it.
std::optional<Value> Current(OpenSource& source, TW_UINT16 capability);

// Sets the capability to one value. Throws std::bad_alloc when there is no
// memory for the container.
Answer Set(OpenSource& source, TW_UINT16 capability, Value value);

}  // namespace scanlib::twain
