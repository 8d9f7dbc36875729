// The application object, the same for every backend: its forms, its main
// form's message loop, its boxes and its exception display. What the toolkit
// does for each is the backend's (Backend.h).

#include "Backend.h"
#include "ControlEvents.h"
#include "Dispatch.h"
#include "Executable.h"
#include "LayoutReader.h"
#include "Messages.h"
#include "Title.h"
#include "forms/Forms.h"

// The one application object of the program, as the program's own code expects
// it; set while forms::PlatformUnits exists. The layer's top alone reads it:
// what lies below gets the application, its main form, title and font passed.
TApplication* Application = nullptr;

TApplication::TApplication() : title_(forms::TitleFromFileName(forms::ExecutablePath())) {}

TApplication::~TApplication() = default;

void TApplication::Initialize()
{
    forms::backend::EnterUiThread();
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form, const forms::TPublished& published)
{
    forms::ReadLayout(*form, published, forms::FindLinkedLayout(published.className));
    if (mainForm_ == nullptr) {
        mainForm_ = form.get();
        forms::backend::FormWindowOf(*form).EndLoopOnClose([this] { Terminate(); });
    }
    forms_.push_back(std::move(form));
}

void TApplication::Run()
{
    if (mainForm_ == nullptr)
        return;
    forms::backend::FormWindowOf(*mainForm_).ShowPlaced();
    forms::backend::RunMessageLoop(*mainForm_);
}

void TApplication::Terminate()
{
    forms::backend::EndMessageLoop(mainForm_ != nullptr ? &forms::backend::FormWindowOf(*mainForm_) : nullptr);
}

int TApplication::MessageBox(const AnsiString& text, const AnsiString& caption, TMessageBoxIcon icon)
{
    forms::backend::ShowMessageBox(mainForm_, text, caption, icon);
    return IDOK;
}

void TApplication::ShowException(const Exception& e)
{
    MessageBox(forms::WithFullStop(e.Message()), title_, TMessageBoxIcon::Stop);
}

void TApplication::HandleException()
{
    try {
        throw;
    } catch (const Exception& e) {
        ShowException(e);
    } catch (const std::exception& e) {
        ShowException(Exception(e.what()));
    } catch (...) {
        ShowException(Exception("Unknown exception"));
    }
}

// Every control's event comes through here, so that the layer's top alone asks
// the application object which form is the main one.
void forms::RunControlEvent(FormWindowBase* window, const std::function<void()>& handler)
{
    TApplication* application = Application;
    const auto dispatch = [&] { Dispatch(handler, application); };
    const TForm* mainForm = application != nullptr ? application->MainForm() : nullptr;
    if (window != nullptr && mainForm != nullptr && &backend::FormWindowOf(*mainForm) == window)
        window->RunCommand(dispatch);
    else
        dispatch();
}

int forms::RunMainBlock(const std::function<void()>& mainBlock)
{
    bool completed = false;
    Dispatch(
        [&] {
            mainBlock();
            completed = true;
        },
        Application);
    return completed ? 0 : 1;
}
