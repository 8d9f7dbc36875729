#pragma once
// Driving modal dialogs from a test without ever hanging.

#include <functional>

#include "MessageDialog.h"

namespace testing_support {

struct ModalOutcome {
    bool appeared = false;  // a message dialog was opened and handed to `inspect`
    bool timedOut = false;  // the watchdog had to close it
};

// Calls `trigger`, which may open modal message dialogs, one after the other,
// and returns when it has returned. As soon as each dialog is open, `inspect`
// gets it, once, and should dismiss it; a watchdog closes any dialog still
// open after `timeoutMs` from the start.
ModalOutcome WithEachModalDialog(const std::function<void()>& trigger,
                                 const std::function<void(forms::MessageDialog&)>& inspect, int timeoutMs = 10000);

// The same for a trigger that opens one dialog: `inspect` gets the first only.
ModalOutcome WithModalDialog(const std::function<void()>& trigger,
                             const std::function<void(forms::MessageDialog&)>& inspect, int timeoutMs = 10000);

}  // namespace testing_support

// The main of a QtTest suite that runs on the forms layer's own start-up.
#define HARNESS_QTEST_MAIN(TestClass)                                                                                  \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        const forms::PlatformUnits units;                                                                              \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
