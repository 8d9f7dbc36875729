// The real harness, offscreen, pressing 调用 over the real Quilmet.Dll, which
// lies beside this program where the loader looks first. It starts as the
// harness's main does (the platform's units, the shared heap, the main form),
// presses the given number of times, reads and dismisses each dialog, and
// prints the resident set after the presses it is asked about:
//
//     press 1 rss_kb=61234
//     press 500 rss_kb=61300
//
// usage: scanlib_harness_presses PRESSES [REPORT_EVERY]
//
// Unless told, it reports after press 1 and after the last. A press that
// shows anything but a scanned page ends the run with its text and exit code 1.

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "ControlImpl.h"
#include "FormWindow.h"
#include "Presses.h"
#include "ResidentSet.h"
#include "TestDLL.h"
#include "forms/Forms.h"
#include "sharemem/ShareMem.h"

namespace {

constexpr int kExposeLimitMs = 10000;

bool ShowMainWindow()
{
    Application->Initialize();
    Application->CreateForm(frmVorlask);
    auto& window = static_cast<forms::FormWindow&>(press_support::Window());
    window.ShowPlaced();
    QElapsedTimer waited;
    waited.start();
    while (window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) {
        if (waited.elapsed() > kExposeLimitMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QApplication::processEvents();
    return true;
}

bool Reported(int press, int presses, int every)
{
    return press == 1 || press == presses || (every > 0 && press % every == 0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PRESSES [REPORT_EVERY]\n", argv[0]);
        return 2;
    }
    const int presses = std::stoi(argv[1]);
    const int every = argc > 2 ? std::stoi(argv[2]) : 0;

    const forms::PlatformUnits platformUnits;
    const sharemem::Unit sharedMemoryManager;
    if (!ShowMainWindow()) {
        std::fprintf(stderr, "the main window was not exposed in time\n");
        return 1;
    }
    for (int press = 1; press <= presses; ++press) {
        const press_support::Press seen = press_support::PressCall();
        if (!seen.shown || !seen.message.startsWith(QStringLiteral("Scanned "))) {
            std::fprintf(stderr, "press %d showed: %s\n", press, seen.shown ? qPrintable(seen.message) : "no dialog");
            return 1;
        }
        if (Reported(press, presses, every))
            std::printf("press %d rss_kb=%ld\n", press, scantest::ResidentKb());
        std::fflush(stdout);
    }
    return 0;
}
