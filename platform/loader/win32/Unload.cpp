#include "Unload.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "LibraryCode.h"
#include "LibraryPhase.h"

namespace loader::win32::unload {

namespace {

std::atomic<bool> g_stuck{false};

// The end of a process whose loader lock an unload holds for good: the
// system's end of the process would wait for that lock, after the C
// runtime's own end has run.
void EndWithoutTheLoader()
{
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), 0);
}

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

// One release that the loader's thread carries out for a waiting thread.
struct Request {
    HMODULE module;
    std::string name;
    OwnedHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    Outcome outcome = Outcome::TimedOut;
};

// A library whose last reference waits for its threads to end.
struct Kept {
    HMODULE module;
    std::string name;
    std::vector<OwnedHandle> threads;
    std::function<void(Outcome)> released;
};

// The loader's thread. Requests arrive as asynchronous procedure calls; in
// between it waits, alertably, for the kept libraries' threads to end. Only
// this thread touches its list of kept libraries.
class Releaser {
public:
    static Releaser& Instance()
    {
        static Releaser releaser;
        return releaser;
    }

    void Queue(PAPCFUNC call, ULONG_PTR argument) { QueueUserAPC(call, thread_.get(), argument); }

    static void CALLBACK Release(ULONG_PTR argument)
    {
        const std::shared_ptr<Request> request = std::move(*reinterpret_cast<std::shared_ptr<Request>*>(argument));
        delete reinterpret_cast<std::shared_ptr<Request>*>(argument);
        request->outcome = FreeNow(request->module, request->name.c_str());
        SetEvent(request->done.get());
    }

    static void CALLBACK Keep(ULONG_PTR argument)
    {
        std::unique_ptr<Kept> kept(reinterpret_cast<Kept*>(argument));
        Instance().kept_.push_back(std::move(*kept));
    }

private:
    Releaser() : thread_(::CreateThread(nullptr, 0, &Releaser::Run, this, 0, nullptr)) {}

    static DWORD WINAPI Run(void* self)
    {
        auto& releaser = *static_cast<Releaser*>(self);
        for (;;)
            releaser.WaitOnce();
    }

    void WaitOnce()
    {
        std::vector<HANDLE> waits;
        for (const Kept& kept : kept_) {
            for (const OwnedHandle& thread : kept.threads) {
                if (waits.size() < MAXIMUM_WAIT_OBJECTS)
                    waits.push_back(thread.get());
            }
        }
        if (waits.empty())
            SleepEx(INFINITE, TRUE);
        else
            WaitForMultipleObjectsEx(DWORD(waits.size()), waits.data(), FALSE, INFINITE, TRUE);
        ReleaseEnded();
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

    OwnedHandle thread_;
    std::vector<Kept> kept_;
};

// Waits for the event, answering the messages sent to this thread meanwhile.
bool WaitAnswering(HANDLE event, std::chrono::milliseconds limit)
{
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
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

Outcome Release(HMODULE module, const char* name)
{
    auto request = std::make_shared<Request>(Request{module, name});
    if (request->done == nullptr)
        return FreeNow(module, name);
    Releaser::Instance().Queue(&Releaser::Release, reinterpret_cast<ULONG_PTR>(new std::shared_ptr<Request>(request)));
    if (!WaitAnswering(request->done.get(), kUnloadLimit)) {
        if (!g_stuck.exchange(true))
            std::atexit(EndWithoutTheLoader);
        return Outcome::TimedOut;
    }
    return request->outcome;
}

bool Stuck() noexcept
{
    return g_stuck;
}

void ReleaseAfter(HMODULE module, std::string name, std::vector<OwnedHandle> threads,
                  std::function<void(Outcome)> released)
{
    auto* kept = new Kept{module, std::move(name), std::move(threads), std::move(released)};
    Releaser::Instance().Queue(&Releaser::Keep, reinterpret_cast<ULONG_PTR>(kept));
}

}  // namespace loader::win32::unload
