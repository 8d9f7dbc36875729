#include "PageWait.h"

namespace scanlib::twain {

namespace {

using Clock = std::chrono::steady_clock;

// What a message means to the wait: the source's notification, or nothing
// when the wait goes on.
std::optional<WaitOutcome> Handle(OpenSource& source, MSG& message)
{
    if (message.message == WM_QUIT)
        return WaitOutcome{WaitOutcome::Kind::Quit, static_cast<int>(message.wParam)};
    TW_EVENT event{&message, MSG_NULL};
    if (source.Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event).rc != TWRC_DSEVENT) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
        return std::nullopt;
    }
    switch (event.TWMessage) {
    case MSG_XFERREADY:
        return WaitOutcome{WaitOutcome::Kind::PageReady};
    case MSG_CLOSEDSREQ:
    case MSG_CLOSEDSOK:
        return WaitOutcome{WaitOutcome::Kind::CloseRequested};
    default:
        return std::nullopt;  // the source's own business
    }
}

}  // namespace

WaitOutcome WaitForPage(OpenSource& source, std::chrono::milliseconds bound)
{
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
        MSG message;
        // Bounded too when messages never stop coming.
        while (Clock::now() < deadline && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (const std::optional<WaitOutcome> outcome = Handle(source, message))
                return *outcome;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return WaitOutcome{WaitOutcome::Kind::TimedOut};
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

}  // namespace scanlib::twain
