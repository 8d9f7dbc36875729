#pragma once
// Used by the helpers that the start-up test preloads into the real harness:
// takes the shared heap's address with a page of foreign content before the
// program's main runs. The raw system call keeps any interposed mmap out.

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "sharemem/ShareMem.h"

namespace preload {

// The exit status when the address could not be taken, so that the test can
// tell a broken helper from a harness that did not fail.
inline constexpr int kCannotOccupy = 97;

inline void OccupyAddress()
{
    void* const wanted = reinterpret_cast<void*>(sharemem::kPageAddress);
    const long page = ::sysconf(_SC_PAGESIZE);
    void* const placed = reinterpret_cast<void*>(::syscall(SYS_mmap, wanted, page, PROT_READ | PROT_WRITE,
                                                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
    if (placed != wanted) {
        constexpr char kMessage[] = "preload helper: cannot occupy the shared heap's address\n";
        ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
        ::_exit(kCannotOccupy);
    }
    std::memset(placed, 0xA5, 64);
}

}  // namespace preload
