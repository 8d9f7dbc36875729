#pragma once
// GlobalAlloc memory, the kind TWAIN passes between application and source:
// a block that is freed unless handed over, and a lock held for a scope.

#include <windows.h>

#include <cstddef>
#include <new>
#include <utility>

namespace twain_source {

// A movable block of global memory, freed when the owner goes unless Release
// hands it over (to the application, for one).
class GlobalBlock {
public:
    // A new zeroed block; std::bad_alloc when the system has no memory for it.
    explicit GlobalBlock(std::size_t size) : handle_(GlobalAlloc(GHND, size))
    {
        if (!handle_)
            throw std::bad_alloc();
    }
    // Takes over a block allocated elsewhere (one the other side handed over).
    static GlobalBlock Adopt(HGLOBAL handle) { return GlobalBlock(handle); }
    GlobalBlock(GlobalBlock&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    GlobalBlock& operator=(GlobalBlock&& other) noexcept
    {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~GlobalBlock()
    {
        if (handle_)
            GlobalFree(handle_);
    }

    HGLOBAL Get() const { return handle_; }
    HGLOBAL Release() { return std::exchange(handle_, nullptr); }

private:
    explicit GlobalBlock(HGLOBAL handle) : handle_(handle) {}

    HGLOBAL handle_;
};

// The address of a global block while the lock is held. Empty (operator bool
// false) when the handle was null or the lock failed.
class GlobalLockGuard {
public:
    explicit GlobalLockGuard(HGLOBAL handle) : handle_(handle), address_(handle ? GlobalLock(handle) : nullptr) {}
    GlobalLockGuard(const GlobalLockGuard&) = delete;
    GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
    ~GlobalLockGuard()
    {
        if (address_)
            GlobalUnlock(handle_);
    }

    explicit operator bool() const { return address_ != nullptr; }
    template <typename T>
    T* As() const
    {
        return static_cast<T*>(address_);
    }
    std::size_t Size() const { return GlobalSize(handle_); }

private:
    HGLOBAL handle_;
    void* address_;
};

}  // namespace twain_source
