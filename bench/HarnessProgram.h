#pragma once
// The harness's program brought up offscreen as its main does it, up to the
// message loop: the platform's units, then the main form, shown and exposed.
// Presses go through the real button, frmVorlask->btnVorlask->Click().

#include <QWidget>

#include "forms/Forms.h"

namespace bench {

// Chooses Qt's offscreen platform before anything of Qt starts.
struct OffscreenPlatform {
    OffscreenPlatform();
};

class HarnessProgram {
public:
    HarnessProgram();
    HarnessProgram(const HarnessProgram&) = delete;
    HarnessProgram& operator=(const HarnessProgram&) = delete;

    QWidget& MainWindow() const;

    // One press of 调用; returns once its dialog, if any, is closed.
    void Press() const;

private:
    OffscreenPlatform platform_;
    forms::PlatformUnits units_;
};

}  // namespace bench
