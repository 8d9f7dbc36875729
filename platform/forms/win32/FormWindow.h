#pragma once
// The windows that forms and buttons show as.
//
// A form is a top-level window with the default frame of a sizeable window;
// its buttons are BUTTON controls inside it, numbered from 100 in tab order.
// The window handles the keyboard as a dialog does (the message loop hands its
// messages to IsDialogMessageW): Tab moves the focus, Enter and Space press
// the focused button, Esc does nothing. The focus goes back to the control
// that had it whenever the window is activated again, after a box or dialog
// among others.

#include <functional>
#include <vector>

#include "Backend.h"
#include "FormWindowBase.h"
#include "Handles.h"

namespace forms::win32 {

class ButtonWindow;

// A form's window with the core's command state (FormWindowBase.h), whose
// command runs with the window disabled and under the wait cursor (Command.h).
class FormWindow : public ControlImpl, public FormWindowBase {
public:
    FormWindow();
    ~FormWindow() override;

    HWND Handle() const { return window_.get(); }
    HFONT Font() const { return font_.get(); }

    void SetDesign(const FormDesign& design);
    // Makes the buttons' windows inside this one, in tab order; the first gets the focus.
    void Join(const std::vector<TButton*>& buttons);

    // Places the window as designed and shows it, active.
    void ShowPlaced() override;

    // Called as a box or dialog of the forms layer opens: during a command,
    // drops what waits in the thread's queue (Command.h), so that a quit
    // request or input typed ahead cannot close it at once.
    void ModalOpening() const;

    // True once code other than this object's, a library's during a command,
    // destroyed the window. Handle() is null from then on.
    bool Destroyed() const { return destroyed_; }

    // The form's window that `window` is, or null.
    static FormWindow* Of(HWND window);

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Answer(UINT message, WPARAM wParam, LPARAM lParam);
    // After the command a window that it hid is shown again, active, with the
    // focus where it was.
    void DoRunCommand(const std::function<void()>& command) override;
    AfterCommand DoAfterCommand() override;
    void DoClose() override { Closing(); }
    ButtonWindow* ButtonOf(HWND control) const;
    void Closing();
    void FocusKept();

    WindowHandle window_;
    FontHandle font_;
    HBRUSH background_ = nullptr;  // a system colour's brush, which is never deleted
    BrushHandle ownBackground_;    // or a brush of the form's own colour
    RECT designed_{};              // the outer bounds, scaled
    Placement placement_ = Placement::Designed;
    std::vector<ButtonWindow*> buttons_;
    HWND focus_ = nullptr;  // the control that has, or last had, the focus
    bool destroyed_ = false;
};

class ButtonWindow : public ControlImpl {
public:
    explicit ButtonWindow(TButton& button) : button_(button) {}

    HWND Handle() const { return window_.get(); }
    void SetDesign(const ButtonDesign& design);
    // Makes the button's window as control `id` of `form`.
    void Create(HWND form, int id, HFONT font);
    // Presses the button as a user would.
    void Press();
    // The button was pressed: its OnClick runs.
    void Clicked();

private:
    TButton& button_;
    ButtonDesign design_;
    WindowHandle window_;
};

inline FormWindow& WindowOf(const TForm& form)
{
    return static_cast<FormWindow&>(form.Impl());
}

inline ButtonWindow& WindowOf(const TButton& button)
{
    return static_cast<ButtonWindow&>(button.Impl());
}

}  // namespace forms::win32
