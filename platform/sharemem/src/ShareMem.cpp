#include "sharemem/ShareMem.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "Page.h"
#include "Seams.h"

namespace sharemem {

namespace detail {

// The C library's own functions are published, never wrappers in this module:
// the module that creates the page may be a library that is unloaded while
// others still allocate through the page.
constinit Seams seams{&::mmap, {&::malloc, &::free, &::realloc}};

Seams DefaultSeams()
{
    return {&::mmap, {&::malloc, &::free, &::realloc}};
}

}  // namespace detail

namespace {

constexpr char kSetupFailed[] = "Shared Memory Allocator setup failed: ";

// What this module holds: the page it found or created, and how many of its
// Units are alive. Each live Unit is one reference on the page.
struct ModuleState {
    Page* page = nullptr;
    unsigned units = 0;
};

constinit ModuleState module;

std::size_t PageSize()
{
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

[[noreturn]] void FailWithSystemError(int error)
{
    throw SetupError(std::string(kSetupFailed) + std::strerror(error) + ".");
}

std::atomic_ref<std::uint32_t> References(Page& page)
{
    return std::atomic_ref<std::uint32_t>(page.references);
}

// One anonymous mapping, unmapped when this goes away unless it was released.
class Mapping {
public:
    Mapping(void* address, std::size_t size) : address_(address), size_(size) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping()
    {
        if (address_ != nullptr)
            ::munmap(address_, size_);
    }

    void* Release()
    {
        void* const address = address_;
        address_ = nullptr;
        return address;
    }

private:
    void* address_;
    std::size_t size_;
};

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

// Copies `size` bytes from `address` into `copy` without touching the address
// from user space: the kernel reads it while writing it into a pipe, and
// reports EFAULT instead of faulting when the memory is not readable (an
// unmapped or PROT_NONE page). Returns false in that case.
bool CopyIfReadable(const void* address, void* copy, std::size_t size)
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

// Fills in a page that this module has just mapped at the fixed address.
Page* Publish(void* placed)
{
    auto* const page = new (placed) Page{};
    page->version = kPageLayoutVersion;
    page->references = 1;
    page->allocator = detail::seams.published;
    // The magic number goes in last, so that a page carrying it is complete.
    std::atomic_ref<std::uint64_t>(page->magic).store(kPageMagic, std::memory_order_release);
    return page;
}

// Joins the page another module has published at the fixed address, which is
// known to be mapped by something.
Page* Join()
{
    void* const address = reinterpret_cast<void*>(kPageAddress);
    Page copy{};
    if (!CopyIfReadable(address, &copy, sizeof copy) || copy.magic != kPageMagic ||
        copy.version != kPageLayoutVersion)
        throw SetupError(kAddressReserved);
    auto* const page = static_cast<Page*>(address);
    References(*page).fetch_add(1, std::memory_order_acq_rel);
    return page;
}

// Finds the page or creates it, and takes one reference on it.
Page* Attach()
{
    void* const wanted = reinterpret_cast<void*>(kPageAddress);
    const std::size_t size = PageSize();
    errno = 0;
    void* const placed = detail::seams.map(wanted, size, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (placed == MAP_FAILED) {
        if (errno == EEXIST)
            return Join();
        FailWithSystemError(errno);
    }
    Mapping mapping(placed, size);
    // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a
    // hint only, and places the page elsewhere when something lies there.
    if (placed != wanted)
        throw SetupError(kAddressRelocated);
    Page* const page = Publish(placed);
    mapping.Release();
    return page;
}

const Allocator& HeldAllocator(const char* call)
{
    if (module.page == nullptr)
        throw std::logic_error(std::string("sharemem::") + call +
                               " was called while this module holds no sharemem::Unit");
    return module.page->allocator;
}

}  // namespace

Page* detail::HeldPage()
{
    return module.page;
}

SetupError::SetupError(const std::string& message) : std::runtime_error(message) {}

SetupError::~SetupError() = default;

Unit::Unit()
{
    if (module.units == 0)
        module.page = Attach();
    else
        References(*module.page).fetch_add(1, std::memory_order_acq_rel);
    ++module.units;
}

Unit::~Unit()
{
    Page* const page = module.page;
    if (--module.units == 0)
        module.page = nullptr;
    if (References(*page).fetch_sub(1, std::memory_order_acq_rel) == 1)
        ::munmap(page, PageSize());
}

void* Allocate(std::size_t size)
{
    return HeldAllocator("Allocate").allocate(size);
}

void Free(void* block)
{
    if (block == nullptr)
        return;
    HeldAllocator("Free").free(block);
}

void* Reallocate(void* block, std::size_t size)
{
    return HeldAllocator("Reallocate").reallocate(block, size);
}

}  // namespace sharemem
