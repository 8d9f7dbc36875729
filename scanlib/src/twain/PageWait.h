#pragma once
// Waiting for an enabled source to say that its page is ready. A TWAIN 1.x
// source says so through the calling thread's messages, to any window of the
// thread's, so the wait runs a message loop of its own: it takes every
// message of the thread, hands each to the source (DAT_EVENT /
// MSG_PROCESSEVENT) and dispatches those the source does not claim, so that
// the host's windows and timers go on meanwhile. A WM_QUIT ends the wait and
// is left to the caller to post again once the session is over.

#include <chrono>

#include "Session.h"

namespace scanlib::twain {

struct WaitOutcome {
    enum class Kind {
        PageReady,       // MSG_XFERREADY: the source is in state 6
        CloseRequested,  // MSG_CLOSEDSREQ or MSG_CLOSEDSOK: the source asks to be closed
        TimedOut,        // nothing within the bound
        Quit,            // WM_QUIT, with its exit code
    };
    Kind kind;
    int exitCode = 0;
};

WaitOutcome WaitForPage(OpenSource& source, std::chrono::milliseconds bound);

}  // namespace scanlib::twain
