#pragma once
// Standard controls: the push button.

#include "forms/Controls.h"

class TButton : public TControl {
public:
    TButton();

    // Raised when the button is pressed: by mouse, Enter, Space or Click(). On
    // the main form the handler runs as a command: until it returns, the main
    // window takes no input and shows the wait cursor, no other press of the
    // form starts, and closing the window waits for the end.
    TNotifyEvent OnClick;

    // Presses the button, as a user would.
    void Click();
};
