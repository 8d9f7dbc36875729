#include "sharemem/ShareMem.h"

#include <atomic>
#include <new>
#include <string>

#include "Backend.h"
#include "Page.h"
#include "Seams.h"

namespace sharemem {

namespace detail {

constinit Seams seams{};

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

std::atomic_ref<std::uint32_t> References(Page& page)
{
    return std::atomic_ref<std::uint32_t>(page.references);
}

// One page from backend::Reserve, given back when this goes away unless it was
// released.
class Mapping {
public:
    Mapping(void* address, std::size_t size) : address_(address), size_(size) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping()
    {
        if (address_ != nullptr)
            backend::Release(address_, size_);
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

// Fills in a page that this module has just placed at the fixed address.
Page* Publish(void* placed)
{
    auto* const page = new (placed) Page{};
    page->version = kPageLayoutVersion;
    page->references = 1;
    page->allocator = detail::seams.published ? *detail::seams.published : backend::SystemAllocator();
    // The magic number goes in last, so that a page carrying it is complete.
    std::atomic_ref<std::uint64_t>(page->magic).store(kPageMagic, std::memory_order_release);
    return page;
}

// Joins the page another module has published at the fixed address, which is
// known to hold something.
Page* Join()
{
    void* const address = reinterpret_cast<void*>(kPageAddress);
    Page copy{};
    if (!backend::CopyIfJoinable(address, &copy, sizeof copy) || copy.magic != kPageMagic ||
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
    const std::size_t size = backend::PageSize();
    void* const placed = backend::Reserve(wanted, size);
    if (placed == nullptr)
        return Join();
    Mapping mapping(placed, size);
    // A system that takes the address as a hint only places the page elsewhere
    // when something lies there.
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

void FailWithSystemText(std::string_view text)
{
    throw SetupError(std::string(kSetupFailed).append(text) + ".");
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
        backend::Release(page, backend::PageSize());
}

void* Allocate(std::size_t size)
{
    return HeldAllocator("Allocate").Allocate(size);
}

void Free(void* block)
{
    if (block == nullptr)
        return;
    HeldAllocator("Free").Free(block);
}

void* Reallocate(void* block, std::size_t size)
{
    return HeldAllocator("Reallocate").Reallocate(block, size);
}

}  // namespace sharemem
