#include "HarnessProgram.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "ControlImpl.h"
#include "FormWindow.h"
#include "TestDLL.h"

namespace {

// How long the main window may take to be exposed.
constexpr int kExposeLimitMs = 10000;

QtMessageHandler g_nextHandler = nullptr;

// The offscreen platform warns on every fixed-size window that it cannot pass
// size hints on; a benchmark opens thousands of them. That one warning is
// dropped, every other message goes on as before.
void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    if (g_nextHandler != nullptr)
        g_nextHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

bench::OffscreenPlatform::OffscreenPlatform()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    g_nextHandler = qInstallMessageHandler(FilterMessages);
}

bench::HarnessProgram::HarnessProgram()
{
    Application->Initialize();
    Application->CreateForm(frmVorlask);
    auto& window = static_cast<forms::FormWindow&>(MainWindow());
    window.ShowPlaced();
    QElapsedTimer waited;
    waited.start();
    while (window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) {
        if (waited.elapsed() > kExposeLimitMs)
            throw std::runtime_error("the main window was not exposed in time");
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QApplication::processEvents();
}

QWidget& bench::HarnessProgram::MainWindow() const
{
    return forms::WidgetOf(*frmVorlask);
}

void bench::HarnessProgram::Press() const
{
    frmVorlask->btnVorlask->Click();
}
