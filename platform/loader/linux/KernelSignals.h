#pragma once
// A signal's disposition read straight from the kernel (Linux).
//
// The loader checks the fault signals' and SIGPIPE's dispositions around
// every call into a library, about ten queries per press. glibc's sigaction
// converts a 128-byte signal set both ways for each, and its syscall() is a
// variadic wrapper; this asks rt_sigaction for the kernel's own record and
// costs a few instructions besides the system call. Async-signal-safe.

#include <sys/syscall.h>
#include <unistd.h>

namespace loader::kernel {

// The kernel's struct sigaction on x86-64; only handler and flags are read.
// Left uninitialised: the kernel fills it, and it is read only when it did.
struct Disposition {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
};

// Reads the signal's disposition into `out`; false when the kernel refuses.
inline bool QueryDisposition(int signal, Disposition& out) noexcept
{
#if defined(__x86_64__)
    long result = SYS_rt_sigaction;
    register long maskSize asm("r10") = sizeof out.mask;
    asm volatile("syscall"
                 : "+a"(result)
                 : "D"(static_cast<long>(signal)), "S"(0L), "d"(&out), "r"(maskSize)
                 : "rcx", "r11", "memory");
    return result == 0;
#else
    return syscall(SYS_rt_sigaction, signal, nullptr, &out, sizeof out.mask) == 0;
#endif
}

}  // namespace loader::kernel
