#pragma once
// Forms and the application object.
//
// A form class publishes its component fields and event handlers in a static
// table, `Published`; Application->CreateForm builds the form from the layout
// description linked into the program, assigns those fields by name and binds
// the handlers that the layout names. An exception that leaves any event handler
// is caught where the event is dispatched and shown by the default exception
// display; the message loop goes on.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "forms/Controls.h"
#include "forms/SysUtils.h"

class TForm;

// A layout description that cannot be read or does not fit its form class; the
// message names the line.
class EReadError : public Exception {
public:
    using Exception::Exception;
};

namespace forms {

// One published component field: assigns a component of the right class to it.
struct TPublishedField {
    std::string_view name;
    std::function<bool(TForm& form, TComponent& component)> assign;
};

// One published method: binds it, on a given form, as an event handler.
struct TPublishedMethod {
    std::string_view name;
    std::function<TNotifyEvent(TForm& form)> bind;
};

// What a form class publishes, in declaration order.
struct TPublished {
    std::string_view className;
    std::vector<TPublishedField> fields;
    std::vector<TPublishedMethod> methods;
};

template <class Form, class Component>
TPublishedField Field(std::string_view name, Component* Form::*member)
{
    return {name, [member](TForm& form, TComponent& component) {
                auto* typed = dynamic_cast<Component*>(&component);
                if (typed == nullptr)
                    return false;
                static_cast<Form&>(form).*member = typed;
                return true;
            }};
}

template <class Form>
TPublishedMethod Method(std::string_view name, void (Form::*handler)(TObject*))
{
    return {name, [handler](TForm& form) -> TNotifyEvent {
                auto* typed = &static_cast<Form&>(form);
                return [typed, handler](TObject* sender) { (typed->*handler)(sender); };
            }};
}

}  // namespace forms

class TForm : public TControl {
public:
    TForm();
    ~TForm() override;

    // Closes the form; closing the main form ends the application's message loop.
    void Close();

    // Takes ownership of a component that the layout created on this form.
    TComponent& Adopt(std::unique_ptr<TComponent> component);

private:
    std::vector<std::unique_ptr<TComponent>> components_;
};

// The icon of a message box.
enum class TMessageBoxIcon { None, Stop, Warning };

// What TApplication::MessageBox returns when its OK button was pressed.
inline constexpr int IDOK = 1;

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    // Readies the application; the first thing the main block does.
    void Initialize();

    // Builds a form of class T from its layout and assigns `reference`. The first
    // form created becomes the main form. On failure `reference` stays null, no
    // part of the form remains, and the error is thrown.
    template <class T>
    void CreateForm(T*& reference)
    {
        reference = nullptr;
        auto form = std::make_unique<T>();
        T& built = *form;
        AdoptForm(std::move(form), T::Published);
        reference = &built;
    }

    // Shows the main form and dispatches events until the main form closes.
    void Run();

    // Derived from the executable's file name: no folder, nothing from the first
    // full stop on, and every character after the first in lower case.
    const AnsiString& Title() const { return title_; }

    TForm* MainForm() const { return mainForm_; }

    // The default exception display: an error box with the stop icon, captioned
    // with the title, showing the message with a full stop appended unless it
    // already ends in one.
    void ShowException(const Exception& e);

    // A modal box captioned `caption` (not the title), showing `text` as it is,
    // with the icon and one OK button. It needs no main form, so start-up can
    // report a failure before any window exists. Returns IDOK once dismissed.
    int MessageBox(const AnsiString& text, const AnsiString& caption, TMessageBoxIcon icon);

    // Shows the exception that is being handled; call it from a catch block.
    void HandleException();

    // Ends the message loop once the current event has been handled.
    void Terminate();

private:
    void AdoptForm(std::unique_ptr<TForm> form, const forms::TPublished& published);

    AnsiString title_;
    TForm* mainForm_ = nullptr;
    std::vector<std::unique_ptr<TForm>> forms_;
};

// The application object; it exists while forms::PlatformUnits does.
extern TApplication* Application;

namespace forms {

namespace backend {
class Toolkit;
}

// Start-up step 1 and the matching shutdown: initialises the run-time library
// (the locale from the environment, the process's codeset fixed from it, and a
// write to a pipe whose reader has gone failing as an error of that write
// rather than ending the process), the forms library with Application, and
// dialogs; finalises them in reverse order when it goes out of scope.
class PlatformUnits {
public:
    PlatformUnits();
    ~PlatformUnits();
    PlatformUnits(const PlatformUnits&) = delete;
    PlatformUnits& operator=(const PlatformUnits&) = delete;

private:
    std::unique_ptr<backend::Toolkit> toolkit_;
    std::unique_ptr<TApplication> application_;
};

// Runs the program's main block. An exception that escapes it is shown by the
// default exception display; the result is then 1, else 0.
int RunMainBlock(const std::function<void()>& mainBlock);

}  // namespace forms
