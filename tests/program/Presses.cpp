#include "Presses.h"

#include <dlfcn.h>

#include <QtTest>

#include "ControlImpl.h"
#include "ModalWatch.h"
#include "TestDLL.h"
#include "loader/Loader.h"

namespace fs = std::filesystem;

namespace press_support {

fs::path Beside()
{
    return fs::path(loader::ExecutableDirectory()) / "Quilmet.Dll";
}

void Install(const QString& fixture)
{
    fs::remove(Beside());
    if (!fixture.isEmpty())
        fs::copy_file(fs::path(HARNESS_FIXTURE_DIR) / fixture.toStdString() / "Quilmet.Dll", Beside());
}

bool Loaded()
{
    void* handle = dlopen(Beside().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

QWidget& Window()
{
    return forms::WidgetOf(*frmVorlask);
}

QPushButton& Button(TButton* button)
{
    return static_cast<QPushButton&>(forms::WidgetOf(*button));
}

Press PressBy(const std::function<void()>& press)
{
    Press seen;
    const auto outcome = testing_support::WithModalDialog(press, [&](forms::MessageDialog& d) {
        seen.message = d.Message();
        seen.errorBox = d.Message() == QStringLiteral("Unable to Load DLL.");
        seen.loadedWhileShown = Loaded();
        QTest::keyClick(d.windowHandle(), Qt::Key_Return);
    });
    seen.shown = outcome.appeared && !outcome.timedOut;
    return seen;
}

Press PressCall()
{
    return PressBy([] { frmVorlask->btnVorlask->Click(); });
}

}  // namespace press_support
