#pragma once
// Standard controls: the push button.

#include "forms/Controls.h"

class TButton : public TControl {
public:
    TButton();

    // Raised when the button is pressed: by mouse, Enter, Space or Click().
    TNotifyEvent OnClick;

    // Presses the button, as a user would.
    void Click();
};
