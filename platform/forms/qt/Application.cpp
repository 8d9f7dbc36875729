#include <QApplication>
#include <QIcon>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include "Command.h"
#include "ControlImpl.h"
#include "Dispatch.h"
#include "Events.h"
#include "Executable.h"
#include "FormWindow.h"
#include "LayoutReader.h"
#include "MessageDialog.h"
#include "QtText.h"
#include "Title.h"
#include "forms/Forms.h"
#include "forms/Resources.h"

// The one application object of the program, as the program's own code expects
// it; set while forms::PlatformUnits exists. The layer's top alone reads it:
// what lies below gets the application, its main form, title and font passed.
TApplication* Application = nullptr;

namespace {

// MAINICON, the program's icon, shown for every window and the task-bar entry.
void LoadMainIcon()
{
    const std::string_view xpm = forms::ProgramResources().mainIcon;
    if (xpm.empty())
        return;
    // The built-in XPM reader, without first asking every image format plugin.
    QByteArray bytes = QByteArray::fromRawData(xpm.data(), qsizetype(xpm.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "XPM");
    reader.setAutoDetectImageFormat(false);
    const QImage icon = reader.read();
    if (!icon.isNull())
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
}

}  // namespace

TApplication::TApplication() : title_(forms::TitleFromFileName(forms::ExecutablePath()))
{
    LoadMainIcon();
}

TApplication::~TApplication() = default;

void TApplication::Initialize()
{
    // The platform's COM initialisation has no counterpart here: nothing to do.
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form, const forms::TPublished& published)
{
    forms::ReadLayout(*form, published, forms::FindLinkedLayout(published.className));
    if (mainForm_ == nullptr) {
        mainForm_ = form.get();
        static_cast<forms::FormWindow&>(forms::WidgetOf(*form)).EndLoopOnClose([this] { Terminate(); });
    }
    forms_.push_back(std::move(form));
}

void TApplication::Run()
{
    if (mainForm_ == nullptr)
        return;
    static_cast<forms::FormWindow&>(forms::WidgetOf(*mainForm_)).ShowPlaced();
    QApplication::exec();
}

void TApplication::Terminate()
{
    QApplication::quit();
}

int TApplication::MessageBox(const AnsiString& text, const AnsiString& caption, TMessageBoxIcon icon)
{
    const forms::DialogIcon shown = icon == TMessageBoxIcon::Stop      ? forms::DialogIcon::Stop
                                    : icon == TMessageBoxIcon::Warning ? forms::DialogIcon::Warning
                                                                       : forms::DialogIcon::None;
    QWidget* owner = mainForm_ != nullptr ? &forms::WidgetOf(*mainForm_) : nullptr;
    forms::MessageDialog box(owner, forms::FromAnsi(caption), forms::FromAnsi(text), shown,
                             forms::DialogFont(mainForm_));
    box.Execute();
    return IDOK;
}

// Every control's event comes through here, so that the layer's top alone asks
// the application object which form is the main one.
void forms::RunControlEvent(QWidget& control, const std::function<void()>& handler)
{
    TApplication* application = Application;
    const auto dispatch = [&] { Dispatch(handler, application); };
    auto* window = dynamic_cast<FormWindow*>(control.window());
    const TForm* mainForm = application != nullptr ? application->MainForm() : nullptr;
    if (window != nullptr && mainForm != nullptr && &WidgetOf(*mainForm) == window)
        RunAsCommand(*window, dispatch);
    else
        dispatch();
}
