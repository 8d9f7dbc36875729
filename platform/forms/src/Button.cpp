/*
 * TButton's constructor makes its push button and routes the clicked signal through
 * forms::RunHandler to OnClick; Click presses the widget, which emits clicked and so takes the
 * same path.
 */
#include <QPushButton>

#include "ControlImpl.h"
#include "Command.h"
#include "forms/StdCtrls.h"

TButton::TButton() : TControl(std::make_unique<forms::ControlImpl>(std::make_unique<QPushButton>()))
{
    auto& button = static_cast<QPushButton&>(forms::WidgetOf(*this));
    // Enter presses the focused button, as Space does.
    button.setAutoDefault(true);
    QObject::connect(&button, &QPushButton::clicked, [this, &button] {
        forms::RunHandler(button, [this] {
            if (OnClick)
                OnClick(this);
        });
    });
}

void TButton::Click()
{
    static_cast<QPushButton&>(forms::WidgetOf(*this)).click();
}
