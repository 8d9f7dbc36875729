#include "Unload.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "Endings.h"
#include "LibraryCode.h"
#include "LibraryPhase.h"

namespace loader::win32::unload {

namespace {

bool Mapped(HMODULE module)
{
    HMODULE found = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(module), &found) != 0;
}

ULONGLONG Milliseconds(std::chrono::milliseconds span)
{
    return static_cast<ULONGLONG>(span.count());
}

// An unload in progress, on the stack of the thread that runs it. Its
// deadline, `extended` and `acting` are the watch's, under the watch's lock.
struct Unloading {
    const char* name;
    const AtLimit* atLimit;
    ULONGLONG deadline;     // GetTickCount64's milliseconds
    bool extended = false;  // atLimit has let it go on
    bool acting = false;    // the watching thread is running atLimit
};

[[noreturn]] void EndProcessOverUnload(const char* name)
{
    const std::string line = std::string(name) + " did not finish unloading within 5 seconds: its shutdown code "
                                                 "holds the system's loader and does not return, so the harness ends";
    EndProcessWithLine(line.c_str(), 1);
}

// The loader's watching thread and the unloads it looks at. An unload is
// added and removed under a lock that no system call waits on. The watching
// thread is woken only when it had nothing to look at; otherwise it sleeps
// until the earliest deadline it knows, and a later unload's deadline is
// only later still.
class Watch {
public:
    // Never destroyed: its thread runs until the process ends.
    static Watch& Instance()
    {
        static auto* watch = new Watch;
        return *watch;
    }

    void Add(Unloading& unloading)
    {
        AcquireSRWLockExclusive(&lock_);
        unloadings_.push_back(&unloading);
        if (idle_)
            WakeConditionVariable(&added_);
        ReleaseSRWLockExclusive(&lock_);
    }

    // After the unload: waits for an atLimit that still runs for it.
    void Remove(Unloading& unloading)
    {
        AcquireSRWLockExclusive(&lock_);
        while (unloading.acting)
            SleepConditionVariableSRW(&acted_, &lock_, INFINITE, 0);
        std::erase(unloadings_, &unloading);
        ReleaseSRWLockExclusive(&lock_);
    }

private:
    Watch() : thread_(::CreateThread(nullptr, 0, &Watch::Run, this, 0, nullptr)) {}

    static DWORD WINAPI Run(void* self)
    {
        static_cast<Watch*>(self)->Look();
        return 0;
    }

    [[noreturn]] void Look()
    {
        AcquireSRWLockExclusive(&lock_);
        for (;;) {
            const ULONGLONG now = GetTickCount64();
            ULONGLONG next = std::numeric_limits<ULONGLONG>::max();
            Unloading* overdue = nullptr;
            for (Unloading* unloading : unloadings_) {
                if (unloading->acting)
                    continue;
                if (unloading->deadline <= now) {
                    overdue = unloading;
                    break;
                }
                next = std::min(next, unloading->deadline);
            }
            if (overdue != nullptr) {
                Act(*overdue);
                continue;
            }
            idle_ = unloadings_.empty();
            SleepConditionVariableSRW(&added_, &lock_, idle_ ? INFINITE : static_cast<DWORD>(next - now), 0);
            idle_ = false;
        }
    }

    // Lets an overdue unload go on once, or ends the process. Called and
    // returns under the lock, which it lets go while atLimit runs.
    void Act(Unloading& unloading)
    {
        if (unloading.extended || unloading.atLimit == nullptr || !*unloading.atLimit)
            EndProcessOverUnload(unloading.name);
        unloading.acting = true;
        ReleaseSRWLockExclusive(&lock_);
        const bool goesOn = (*unloading.atLimit)();
        AcquireSRWLockExclusive(&lock_);
        if (!goesOn)
            EndProcessOverUnload(unloading.name);
        unloading.extended = true;
        unloading.deadline = GetTickCount64() + Milliseconds(kGraceAfterLimit);
        unloading.acting = false;
        WakeAllConditionVariable(&acted_);
    }

    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE added_ = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE acted_ = CONDITION_VARIABLE_INIT;
    std::vector<Unloading*> unloadings_;  // under lock_
    bool idle_ = false;                   // under lock_: the thread waits without a deadline
    OwnedHandle thread_;
};

// An unload in the watch's sight for the life of the object.
class Watched {
public:
    Watched(const char* name, const AtLimit& atLimit)
        : unloading_{name, &atLimit, GetTickCount64() + Milliseconds(kUnloadLimit)}
    {
        Watch::Instance().Add(unloading_);
    }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    ~Watched() { Watch::Instance().Remove(unloading_); }

private:
    Unloading unloading_;
};

// A library whose last reference waits for its threads to end.
struct Kept {
    HMODULE module;
    std::string name;
    std::vector<OwnedHandle> threads;
    AtLimit atLimit;
    std::function<void(Outcome)> released;
};

// How often the keeping thread looks at the threads of the libraries it keeps.
constexpr DWORD kKeptLookMs = 50;

// The loader's keeping thread, which drops the last reference of each kept
// library once none of its threads runs any more. It starts with the first
// library kept, which is rare: the libraries loaded then see it attach.
class Keeper {
public:
    // Never destroyed: its thread runs until the process ends.
    static Keeper& Instance()
    {
        static auto* keeper = new Keeper;
        return *keeper;
    }

    void Keep(Kept kept)
    {
        AcquireSRWLockExclusive(&lock_);
        arriving_.push_back(std::move(kept));
        WakeConditionVariable(&arrived_);
        ReleaseSRWLockExclusive(&lock_);
    }

private:
    Keeper() : thread_(::CreateThread(nullptr, 0, &Keeper::Run, this, 0, nullptr)) {}

    static DWORD WINAPI Run(void* self)
    {
        auto& keeper = *static_cast<Keeper*>(self);
        for (;;)
            keeper.WorkOnce();
    }

    // Takes what arrived, or waits for it; while libraries are kept, no
    // longer than until their threads are looked at again.
    void WorkOnce()
    {
        AcquireSRWLockExclusive(&lock_);
        while (arriving_.empty() &&
               SleepConditionVariableSRW(&arrived_, &lock_, kept_.empty() ? INFINITE : kKeptLookMs, 0)) {
        }
        std::vector<Kept> arriving = std::exchange(arriving_, {});
        ReleaseSRWLockExclusive(&lock_);
        for (Kept& kept : arriving)
            kept_.push_back(std::move(kept));
        ReleaseEnded();
    }

    // Drops the threads that have ended, and the reference of each library
    // none of whose threads runs any more.
    void ReleaseEnded()
    {
        for (auto kept = kept_.begin(); kept != kept_.end();) {
            std::erase_if(kept->threads, [](const OwnedHandle& thread) {
                return WaitForSingleObject(thread.get(), 0) != WAIT_TIMEOUT;
            });
            if (!kept->threads.empty()) {
                ++kept;
                continue;
            }
            Kept ended = std::move(*kept);
            kept = kept_.erase(kept);
            const Outcome outcome = unload::Release(ended.module, ended.name.c_str(), ended.atLimit);
            if (ended.released)
                ended.released(outcome);
        }
    }

    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE arrived_ = CONDITION_VARIABLE_INIT;
    std::vector<Kept> arriving_;  // under lock_
    std::vector<Kept> kept_;      // the keeping thread's own
    OwnedHandle thread_;
};

}  // namespace

void Start()
{
    Watch::Instance();
}

Outcome Release(HMODULE module, const char* name, const AtLimit& atLimit)
{
    {
        const Watched watched(name, atLimit);
        const LibraryPhaseMark mark(LibraryPhase::Shutdown, name);
        const LibraryCodeScope libraryCode;
        ::FreeLibrary(module);
    }
    return Mapped(module) ? Outcome::StillMapped : Outcome::Unloaded;
}

void ReleaseAfter(HMODULE module, std::string name, std::vector<OwnedHandle> threads, AtLimit atLimit,
                  std::function<void(Outcome)> released)
{
    Keeper::Instance().Keep(Kept{module, std::move(name), std::move(threads), std::move(atLimit), std::move(released)});
}

}  // namespace loader::win32::unload
