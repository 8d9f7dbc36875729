/*
 * Lets a test change what the unit uses when this module next creates the page, by writing the
 * shared detail::seams, and read back the held page and its reference count.
 */
#include "sharemem/Testing.h"

#include <atomic>
#include <stdexcept>

namespace sharemem::testing {

void PublishAllocator(const Allocator& allocator)
{
    detail::seams.published = allocator;
}

void SetReserveFunction(ReserveFunction reserve)
{
    detail::seams.reserve = reserve;
}

void RestoreSeams()
{
    detail::seams = detail::Seams{};
}

const Page* HeldPage()
{
    return detail::HeldPage();
}

std::uint32_t References()
{
    Page* const page = detail::HeldPage();
    if (page == nullptr)
        throw std::logic_error("sharemem::testing::References: this module holds no sharemem::Unit");
    // An acquire load, because other modules change the count on the same page with atomic
    // read-modify-writes.
    return std::atomic_ref<std::uint32_t>(page->references).load(std::memory_order_acquire);
}

}  // namespace sharemem::testing
