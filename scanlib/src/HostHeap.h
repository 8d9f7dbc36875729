#pragma once
// What a call does to the host's heap around a scan, so that the memory of
// one scan does not stay with the host until the next: on Linux glibc's malloc
// is kept from raising its mmap threshold and gives back what the scan's
// libraries freed (HostHeap.cpp). On Windows there is nothing to do
// (win32/HostHeap.cpp): the page's buffers and zlib's state are page mappings
// of their own (PageMemory.h), and the system's heap gives a large block its
// own mapping too, released when the block is freed.

namespace scanlib {

// Before the scan.
void PrepareHostHeap();

// After the scan, once its text is made.
void ReturnFreeHeap();

}  // namespace scanlib
