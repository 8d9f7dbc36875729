#include "Unload.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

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

// The system's FreeLibrary, as a shutdown of the library.
Outcome FreeNow(HMODULE module, const char* name)
{
    {
        const LibraryPhaseMark mark(LibraryPhase::Shutdown, name);
        const LibraryCodeScope libraryCode;
        ::FreeLibrary(module);
    }
    return Mapped(module) ? Outcome::StillMapped : Outcome::Unloaded;
}

bool WaitAnswering(HANDLE event, DWORD limitMs);

// One release that the loader's thread carries out for a waiting thread.
// Shared, since a release that never finishes outlives the wait for it.
struct Request {
    Request(HMODULE library, const char* libraryName) : module(library), name(libraryName) {}

    HMODULE module;
    std::string name;
    std::atomic<bool> done{false};
    Outcome outcome = Outcome::TimedOut;
    OwnedHandle finished;  // made once the waiter answers messages meanwhile
};

// A library whose last reference waits for its threads to end.
struct Kept {
    HMODULE module;
    std::string name;
    std::vector<OwnedHandle> threads;
    std::function<void(Outcome)> released;
};

// How long a release is waited for without answering messages, and how often
// the loader's thread looks at the threads of the libraries it keeps.
constexpr DWORD kQuickWaitMs = 50;
constexpr DWORD kKeptLookMs = 50;

// How long a release is looked for before the waiting thread sleeps: a
// thousandth of a second.
constexpr LONGLONG kSpinsPerSecond = 1000;

// The loader's thread and what it is handed. A release is handed over and
// waited for through a condition variable, which costs no call into the
// system when the release is quick; only a release that takes longer makes
// the waiting thread answer the messages sent to it, which a library's
// shutdown may send, through an event.
class Releaser {
public:
    // Never destroyed: its thread runs until the process ends.
    static Releaser& Instance()
    {
        static auto* releaser = new Releaser;
        return *releaser;
    }

    Outcome Release(HMODULE module, const char* name, const std::function<bool()>& atLimit)
    {
        auto request = std::make_shared<Request>(module, name);
        AcquireSRWLockExclusive(&lock_);
        requests_.push_back(request);
        WakeConditionVariable(&work_);
        ReleaseSRWLockExclusive(&lock_);
        if (SpinUntilDone(*request))
            return request->outcome;
        AcquireSRWLockExclusive(&lock_);
        const ULONGLONG deadline = GetTickCount64() + kQuickWaitMs;
        while (!request->done && SleepConditionVariableSRW(&finished_, &lock_, Remaining(deadline), 0)) {
        }
        if (!request->done)
            request->finished.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        const bool done = request->done;
        ReleaseSRWLockExclusive(&lock_);
        if (done || request->finished == nullptr)
            return request->outcome;
        if (WaitAnswering(request->finished.get(), static_cast<DWORD>(kUnloadLimit.count()) - kQuickWaitMs) ||
            (atLimit && atLimit() &&
             WaitAnswering(request->finished.get(), static_cast<DWORD>(kGraceAfterLimit.count()))))
            return request->outcome;
        return Outcome::TimedOut;
    }

    void Keep(Kept kept)
    {
        AcquireSRWLockExclusive(&lock_);
        arriving_.push_back(std::move(kept));
        WakeConditionVariable(&work_);
        ReleaseSRWLockExclusive(&lock_);
    }

private:
    // Most unloads take well under a millisecond: they are waited for by
    // looking, which spares the waiting thread the sleep and the wake-up.
    static bool SpinUntilDone(const Request& request)
    {
        LARGE_INTEGER frequency, start, now;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        const LONGLONG limit = frequency.QuadPart / kSpinsPerSecond;
        do {
            if (request.done.load(std::memory_order_acquire))
                return true;
            YieldProcessor();
            QueryPerformanceCounter(&now);
        } while (now.QuadPart - start.QuadPart < limit);
        return false;
    }

    Releaser() : thread_(::CreateThread(nullptr, 0, &Releaser::Run, this, 0, nullptr)) {}

    static DWORD Remaining(ULONGLONG deadline)
    {
        const ULONGLONG now = GetTickCount64();
        return now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    }

    static DWORD WINAPI Run(void* self)
    {
        auto& releaser = *static_cast<Releaser*>(self);
        for (;;)
            releaser.WorkOnce();
    }

    // Takes what was handed over, or waits for it; while libraries are kept,
    // no longer than until their threads are looked at again.
    void WorkOnce()
    {
        AcquireSRWLockExclusive(&lock_);
        while (requests_.empty() && arriving_.empty() &&
               SleepConditionVariableSRW(&work_, &lock_, kept_.empty() ? INFINITE : kKeptLookMs, 0)) {
        }
        std::vector<std::shared_ptr<Request>> requests = std::exchange(requests_, {});
        std::vector<Kept> arriving = std::exchange(arriving_, {});
        ReleaseSRWLockExclusive(&lock_);
        for (Kept& kept : arriving)
            kept_.push_back(std::move(kept));
        for (const std::shared_ptr<Request>& request : requests)
            Finish(*request, FreeNow(request->module, request->name.c_str()));
        ReleaseEnded();
    }

    void Finish(Request& request, Outcome outcome)
    {
        AcquireSRWLockExclusive(&lock_);
        request.outcome = outcome;
        request.done.store(true, std::memory_order_release);
        if (request.finished != nullptr)
            SetEvent(request.finished.get());
        WakeAllConditionVariable(&finished_);
        ReleaseSRWLockExclusive(&lock_);
    }

    // Drops the threads that have ended, and the reference of each library
    // none of whose threads runs any more.
    void ReleaseEnded()
    {
        for (auto kept = kept_.begin(); kept != kept_.end();) {
            std::erase_if(kept->threads,
                          [](const OwnedHandle& thread) { return WaitForSingleObject(thread.get(), 0) != WAIT_TIMEOUT; });
            if (!kept->threads.empty()) {
                ++kept;
                continue;
            }
            Kept ended = std::move(*kept);
            kept = kept_.erase(kept);
            const Outcome outcome = FreeNow(ended.module, ended.name.c_str());
            if (ended.released)
                ended.released(outcome);
        }
    }

    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE work_ = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE finished_ = CONDITION_VARIABLE_INIT;
    std::vector<std::shared_ptr<Request>> requests_;  // under lock_
    std::vector<Kept> arriving_;                      // under lock_
    std::vector<Kept> kept_;                          // the loader's thread's own
    OwnedHandle thread_;
};

// Waits for the event, answering the messages sent to this thread meanwhile.
bool WaitAnswering(HANDLE event, DWORD limitMs)
{
    const ULONGLONG deadline = GetTickCount64() + limitMs;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        const DWORD woke = MsgWaitForMultipleObjectsEx(1, &event, left, QS_SENDMESSAGE, 0);
        if (woke == WAIT_OBJECT_0)
            return true;
        if (woke != WAIT_OBJECT_0 + 1)
            return false;
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

}  // namespace

void Start()
{
    Releaser::Instance();
}

Outcome Release(HMODULE module, const char* name, const std::function<bool()>& atLimit)
{
    return Releaser::Instance().Release(module, name, atLimit);
}

void ReleaseAfter(HMODULE module, std::string name, std::vector<OwnedHandle> threads,
                  std::function<void(Outcome)> released)
{
    Releaser::Instance().Keep(Kept{module, std::move(name), std::move(threads), std::move(released)});
}

}  // namespace loader::win32::unload
