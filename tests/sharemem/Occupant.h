#pragma once
// What the set-up tests place at the shared heap's address before the unit
// looks there. Each system's Process.h places those it has.

namespace process {

enum class Occupant {
    ReadWrite,            // committed, readable and writable, on its own
    NoAccess,             // placed, but neither readable nor writable
    ReservedOnly,         // address space taken, no memory behind it
    ReadOnly,             // committed and readable only
    InsideALargerRegion,  // readable and writable, but part of a region that starts lower
};

}  // namespace process
