#pragma once
// What a call does to the host's heap around a scan, so that the memory of
// one scan does not stay with the host until the next: on Linux glibc's malloc
// is kept from raising its mmap threshold and gives back what the scan's
// libraries freed (HostHeap.cpp); on Windows, where the scan's big buffers
// are page mappings of their own and the C library's heap gives its free
// pages back by itself, there is nothing to do (win32/HostHeap.cpp).

namespace scanlib {

// Before the scan.
void PrepareHostHeap();

// After the scan, once its text is made.
void ReturnFreeHeap();

}  // namespace scanlib
