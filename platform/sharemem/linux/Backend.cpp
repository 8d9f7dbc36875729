// The shared heap on Linux: the page is an anonymous mapping placed with
// MAP_FIXED_NOREPLACE, and the allocator is the C library's.
//
// The address, kPageAddress = 0x3F0000000000 (63 TiB), is safe on x86-64 Linux:
//  - User space ends at 0x7FFFFFFFFFFF (47 bits; with five-level paging the
//    kernel still stays below that unless asked for more).
//  - The kernel loads PIE executables at about 0x555555554000 to 0x56...; the
//    brk heap follows the executable (or follows 0x400000 for a non-PIE one).
//  - mmap_base lies just below the stack gap, at 0x7F... (no lower than
//    0x7E... with the default randomisation), and mappings grow down from
//    there, so some 64 TiB of mappings would have to exist before one reached
//    the page. The stack and the vDSO lie above mmap_base. In the legacy layout
//    (unlimited stack) mappings grow up from about 0x2AAAAAAAB000, still some
//    20 TiB below the page.
//  - AddressSanitizer reserves LowShadow 0x00007FFF8000 to 0x00008FFF6FFF,
//    ShadowGap up to 0x02008FFF6FFF and HighShadow up to 0x10007FFF7FFF; the
//    page lies in its HighMem, where ordinary mappings are allowed, and below
//    its allocator's region at 0x600000000000. So the unit also works under ASan.
//  - The address is a multiple of every page size the kernel uses.
// No 32-bit build of this backend is made; its address would need the same
// check against that layout first.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Backend.h"
#include "Seams.h"

namespace sharemem::backend {

namespace {

[[noreturn]] void FailWithSystemError(int error)
{
    FailWithSystemText(std::strerror(error));
}

// Both ends of a pipe, closed when this goes away.
class Pipe {
public:
    Pipe()
    {
        if (::pipe2(ends_, O_CLOEXEC) != 0)
            FailWithSystemError(errno);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe()
    {
        ::close(ends_[0]);
        ::close(ends_[1]);
    }

    int ReadEnd() const { return ends_[0]; }
    int WriteEnd() const { return ends_[1]; }

private:
    int ends_[2] = {-1, -1};
};

}  // namespace

std::size_t PageSize()
{
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void* Reserve(void* address, std::size_t size)
{
    const detail::ReserveFunction map = detail::seams.reserve != nullptr ? detail::seams.reserve : &::mmap;
    errno = 0;
    void* const placed =
        map(address, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (placed != MAP_FAILED)
        return placed;
    if (errno == EEXIST)
        return nullptr;
    FailWithSystemError(errno);
}

// Copies without touching the address from user space: the kernel reads it
// while writing it into a pipe, and reports EFAULT instead of faulting when the
// memory is not readable (an unmapped or PROT_NONE page).
bool CopyIfJoinable(const void* address, void* copy, std::size_t size)
{
    const Pipe pipe;
    ssize_t written;
    do {
        written = ::write(pipe.WriteEnd(), address, size);
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EFAULT)
        return false;
    if (written < 0)
        FailWithSystemError(errno);
    if (static_cast<std::size_t>(written) != size)
        return false;

    ssize_t read;
    do {
        read = ::read(pipe.ReadEnd(), copy, size);
    } while (read < 0 && errno == EINTR);
    if (read < 0)
        FailWithSystemError(errno);
    return static_cast<std::size_t>(read) == size;
}

void Release(void* page, std::size_t size)
{
    ::munmap(page, size);
}

// The C library's own functions are published, never wrappers in this module:
// the module that creates the page may be a library that is unloaded while
// others still allocate through the page.
Allocator SystemAllocator()
{
    return {&::malloc, &::free, &::realloc};
}

}  // namespace sharemem::backend
