/*
 * Sets up one thread for the fault guard on Linux by reading the calling thread's stack bounds and
 * giving it an alternate signal stack. AlternateStack first reads the thread's current alternate
 * stack. It keeps that stack, owning nothing, when it is enabled and large enough or the thread is
 * running on it. Otherwise it maps a page-rounded stack with an inaccessible page below it and
 * installs it, and its destructor restores the previous stack. Rearm reinstalls wanted_ whenever
 * the thread's current stack differs from it.
 */
#include "ThreadStack.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "loader/Guard.h"

namespace loader {
namespace {

// Room for the handler's own frames on the alternate stack, on top of
// SIGSTKSZ, which the kernel's signal frame alone can fill on processors with
// large register files.
constexpr std::size_t kHandlerStackExtra = 64 * 1024;

// Owns a pthread attribute object filled by pthread_getattr_np.
class ThreadAttributes {
public:
    // valid_ records whether pthread_getattr_np filled the object, so the destructor destroys only
    // a filled one.
    ThreadAttributes() { valid_ = pthread_getattr_np(pthread_self(), &attributes_) == 0; }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    ~ThreadAttributes()
    {
        if (valid_)
            pthread_attr_destroy(&attributes_);
    }
    bool valid() const { return valid_; }
    const pthread_attr_t* get() const { return &attributes_; }

private:
    pthread_attr_t attributes_{};
    bool valid_ = false;
};

}  // namespace

Mapping::Mapping(std::size_t size, int protection)
    : size_(size), address_(mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
{
    if (address_ == MAP_FAILED)
        throw GuardError(std::string("mmap of the alternate signal stack: ") + std::strerror(errno));
}

Mapping::~Mapping()
{
    munmap(address_, size_);
}

fault::StackBounds CallingThreadStack()
{
    // Any failure leaves all bounds zero, which callers read as an unknown stack.
    fault::StackBounds bounds{};
    const ThreadAttributes attributes;
    void* low = nullptr;
    std::size_t size = 0;
    std::size_t guard = 0;
    if (attributes.valid() && pthread_attr_getstack(attributes.get(), &low, &size) == 0 &&
        pthread_attr_getguardsize(attributes.get(), &guard) == 0) {
        bounds.low = reinterpret_cast<std::uintptr_t>(low);
        bounds.high = bounds.low + size;
        bounds.guard = guard;
    }
    return bounds;
}

AlternateStack::AlternateStack()
{
    const std::size_t wanted = kHandlerStackExtra + SIGSTKSZ;
    if (sigaltstack(nullptr, &previous_) != 0)
        throw GuardError(std::string("sigaltstack: ") + std::strerror(errno));
    // wanted_ starts as the previous stack, so that when that one is kept, Rearm puts it back; the
    // cleared flags install it enabled.
    wanted_ = previous_;
    wanted_.ss_flags = 0;
    const bool enabled = (previous_.ss_flags & SS_DISABLE) == 0;
    // While the thread runs on its alternate stack, sigaltstack cannot replace it, so the current
    // one stays.
    if ((enabled && previous_.ss_size >= wanted) || (previous_.ss_flags & SS_ONSTACK) != 0)
        return;

    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 72000 bytes become 18 pages, 73728 bytes.
    const std::size_t usable = (wanted + page - 1) / page * page;
    // The extra low page is made inaccessible next, so a handler that overflows faults instead of
    // writing below the stack.
    mapping_.emplace(usable + page, PROT_READ | PROT_WRITE);
    if (mprotect(mapping_->data(), page, PROT_NONE) != 0)
        throw GuardError(std::string("mprotect of the alternate stack's guard page: ") + std::strerror(errno));
    wanted_.ss_sp = mapping_->data() + page;
    wanted_.ss_size = usable;
    if (sigaltstack(&wanted_, nullptr) != 0)
        throw GuardError(std::string("sigaltstack: ") + std::strerror(errno));
    installed_ = true;
}

AlternateStack::~AlternateStack()
{
    if (!installed_)
        return;
    stack_t restore = previous_;
    // A previously disabled stack is restored as disabled with no region; an enabled one is
    // reinstalled with flags 0.
    if ((restore.ss_flags & SS_DISABLE) != 0) {
        restore = stack_t{};
        restore.ss_flags = SS_DISABLE;
    } else {
        restore.ss_flags = 0;
    }
    sigaltstack(&restore, nullptr);
}

void AlternateStack::Rearm() const
{
    stack_t current{};
    // Nothing changes while the handler runs on the alternate stack, or when the stack cannot be
    // read.
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK) != 0)
        return;
    if ((current.ss_flags & SS_DISABLE) == 0 && current.ss_sp == wanted_.ss_sp && current.ss_size == wanted_.ss_size)
        return;
    sigaltstack(&wanted_, nullptr);
}

}  // namespace loader
