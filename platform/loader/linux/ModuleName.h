#pragma once
// A module's file name in fixed-size storage, so that code running inside a
// signal handler can hold one without allocating.

#include <cstddef>

namespace loader {

// A module's file name, cut to kMaxName bytes; empty when there is none.
struct ModuleName {
    static constexpr std::size_t kMaxName = 255;
    char text[kMaxName + 1];

    // Only the first byte is set: the loader makes these on every press.
    ModuleName() { text[0] = '\0'; }
    bool empty() const { return text[0] == '\0'; }
};

}  // namespace loader
