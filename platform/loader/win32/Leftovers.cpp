/*
 * Removes what a library left behind before it is released: windows, replaced window procedures,
 * timers, hooks and vectored handlers. TakeOut copies and empties the library's record under the
 * watch lock, so the removal runs without that lock and a repeated call finds nothing more to
 * remove. A window counts as the library's when one of its procedure addresses falls in the
 * library's address range from the record. Each kind removed is reported once through notices, and
 * threads still running are handed back to the caller instead of being ended.
 */
#include "Leftovers.h"

#include <cwchar>
#include <string>
#include <utility>

#include "Notices.h"

namespace loader::win32 {

namespace {

using notices::Kind;

// What RemoveLeftovers takes out of the library's record, so that it works
// without the records' lock.
struct Left {
    // The library's image range, begin inclusive and end exclusive. end stays 0 when the module
    // has no record, which RemoveLeftovers takes as nothing to do.
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    std::string name;
    std::vector<std::pair<HWND, UINT_PTR>> timers;
    std::vector<HHOOK> hooks;
    std::vector<PVOID> exceptionHandlers;
    std::vector<PVOID> continueHandlers;
    std::vector<OwnedHandle> threads;
    bool touchedWindows = false;

    // With begin 0x10000000 and end 0x10050000, 0x1004FFFF is held and 0x10050000 is not.
    bool Holds(LONG_PTR address) const
    {
        const auto at = static_cast<std::uintptr_t>(address);
        return at >= begin && at < end;
    }
};

Left TakeOut(HMODULE module)
{
    const std::lock_guard lock(watch::Lock());
    LibraryRecord* record = watch::Find(module);
    if (record == nullptr)
        return {};
    Left left;
    left.begin = record->begin;
    left.end = record->end;
    left.name = record->name;
    // exchange leaves the record empty, so a later release of the same library does not act on
    // these again.
    left.touchedWindows = std::exchange(record->touchedWindows, false);
    left.timers = std::exchange(record->timers, {});
    left.hooks = std::exchange(record->hooks, {});
    left.exceptionHandlers = std::exchange(record->exceptionHandlers, {});
    left.continueHandlers = std::exchange(record->continueHandlers, {});
    left.threads = std::exchange(record->threads, {});
    return left;
}

LONG_PTR WindowProcedure(HWND window)
{
    // Reads with the A or W variant that matches the window, since the other variant can return a
    // conversion thunk instead of the procedure.
    return IsWindowUnicode(window) ? GetWindowLongPtrW(window, GWLP_WNDPROC) : GetWindowLongPtrA(window, GWLP_WNDPROC);
}

ULONG_PTR ClassProcedure(HWND window)
{
    return IsWindowUnicode(window) ? GetClassLongPtrW(window, GCLP_WNDPROC) : GetClassLongPtrA(window, GCLP_WNDPROC);
}

bool IsDialog(HWND window)
{
    wchar_t name[16];
    // "#32770" is the system dialog class. With a 16-character buffer, a longer name is cut short
    // and does not compare equal.
    return GetClassNameW(window, name, 16) != 0 && std::wcscmp(name, L"#32770") == 0;
}

// The windows found to be the library's, and whether others had its
// procedure on them.
struct WindowSweep {
    const Left& left;
    std::vector<HWND> own;
    bool subclassed = false;

    // A window of the library's own class goes, with its children. Another's
    // that runs the library's procedure gets its class's procedure back.
    // True when the window's children are to be looked at too.
    bool Look(HWND window)
    {
        // Checked first: a window whose class procedure or dialog procedure lies in the library is
        // its own. It is collected whole, and its children are not looked at.
        if (left.Holds(static_cast<LONG_PTR>(ClassProcedure(window))) ||
            (IsDialog(window) && left.Holds(GetWindowLongPtrW(window, DWLP_DLGPROC)))) {
            own.push_back(window);
            return false;
        }
        if (left.Holds(WindowProcedure(window))) {
            // The window gets its class's procedure back. Any subclass placed on the window after
            // the library's is dropped along with it.
            const auto original = static_cast<LONG_PTR>(ClassProcedure(window));
            if (IsWindowUnicode(window))
                SetWindowLongPtrW(window, GWLP_WNDPROC, original);
            else
                SetWindowLongPtrA(window, GWLP_WNDPROC, original);
            subclassed = true;
        }
        return true;
    }

    void LookWithChildren(HWND window)
    {
        if (Look(window))
            EnumChildWindows(window, &WindowSweep::LookAtChild, reinterpret_cast<LPARAM>(this));
    }

    static BOOL CALLBACK LookAtTopLevel(HWND window, LPARAM self)
    {
        reinterpret_cast<WindowSweep*>(self)->LookWithChildren(window);
        return TRUE;
    }

    // EnumChildWindows goes through every descendant itself; those of a
    // window that goes are destroyed with it and may be looked at in vain.
    static BOOL CALLBACK LookAtChild(HWND window, LPARAM self)
    {
        reinterpret_cast<WindowSweep*>(self)->Look(window);
        return TRUE;
    }
};

// The calling thread's message-only windows, which EnumThreadWindows leaves out.
void LookAtMessageWindows(WindowSweep& sweep)
{
    const DWORD thread = GetCurrentThreadId();
    // Message-only windows are walked one after another, each search starting from the previous
    // one, until FindWindowExW returns null. Windows of other threads are skipped.
    for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
         window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
        if (GetWindowThreadProcessId(window, nullptr) == thread)
            sweep.LookWithChildren(window);
    }
}

// Destroys the library's windows, then unregisters their classes where the
// library registered them: a class outlives its module and would hand the
// next copy of the library's RegisterClass an "already exists".
bool DestroyOwn(const std::vector<HWND>& windows, HMODULE module)
{
    bool destroyed = false;
    for (HWND window : windows) {
        // A listed window may already be gone, destroyed with a parent earlier in the list.
        if (!IsWindow(window))
            continue;
        wchar_t className[256] = L"";
        // The class name and module are read before DestroyWindow, after which the handle no
        // longer answers.
        const bool named = GetClassNameW(window, className, 256) != 0;
        const auto classModule = reinterpret_cast<HMODULE>(GetClassLongPtrW(window, GCLP_HMODULE));
        // The call comes before `||` so every window is destroyed even after one succeeded. With
        // destroyed on the left, the remaining calls would be skipped.
        destroyed = DestroyWindow(window) || destroyed;
        if (named && classModule == module)
            UnregisterClassW(className, module);
    }
    return destroyed;
}

void SweepWindows(const Left& left, HMODULE module)
{
    WindowSweep sweep{left, {}, false};
    EnumThreadWindows(GetCurrentThreadId(), &WindowSweep::LookAtTopLevel, reinterpret_cast<LPARAM>(&sweep));
    LookAtMessageWindows(sweep);
    if (DestroyOwn(sweep.own, module))
        notices::TellOnce(Kind::Window, left.name + " left a window of its own open. The harness destroyed it before "
                                                    "unloading the library.");
    if (sweep.subclassed)
        notices::TellOnce(Kind::Subclass, left.name + " left its window procedure on a window that is not its own. "
                                                      "The harness put the window's own procedure back before "
                                                      "unloading the library.");
}

void StopTimers(const Left& left)
{
    bool stopped = false;
    for (const auto& [window, id] : left.timers) {
        // A null window means a thread timer, killed by its id alone. A destroyed window's timers
        // went with it, so only live windows are asked.
        if (window == nullptr || IsWindow(window))
            stopped = KillTimer(window, id) || stopped;
    }
    if (stopped)
        notices::TellOnce(Kind::Timer,
                          left.name + " left a timer running. The harness stopped it before unloading the library.");
}

void RemoveHooksAndHandlers(const Left& left)
{
    bool unhooked = false;
    for (HHOOK hook : left.hooks)
        unhooked = UnhookWindowsHookEx(hook) || unhooked;
    if (unhooked)
        notices::TellOnce(Kind::Hook,
                          left.name + " left a hook installed. The harness removed it before unloading the library.");
    bool removed = false;
    for (PVOID handler : left.exceptionHandlers)
        removed = RemoveVectoredExceptionHandler(handler) != 0 || removed;
    for (PVOID handler : left.continueHandlers)
        removed = RemoveVectoredContinueHandler(handler) != 0 || removed;
    if (removed)
        notices::TellOnce(Kind::ExceptionHandler, left.name + " left an exception handler installed. The harness "
                                                              "removed it before unloading the library.");
}

}  // namespace

std::vector<OwnedHandle> RemoveLeftovers(HMODULE module)
{
    Left left = TakeOut(module);
    // end is 0 only when TakeOut found no record for the module.
    if (left.end == 0)
        return {};
    if (left.touchedWindows)
        SweepWindows(left, module);
    StopTimers(left);
    RemoveHooksAndHandlers(left);
    std::vector<OwnedHandle> running;
    for (OwnedHandle& thread : left.threads) {
        // A zero timeout tests without blocking: WAIT_TIMEOUT means the thread still runs, and
        // only those threads are handed back.
        if (WaitForSingleObject(thread.get(), 0) == WAIT_TIMEOUT)
            running.push_back(std::move(thread));
    }
    return running;
}

}  // namespace loader::win32
