#include <QPushButton>

#include "ControlImpl.h"
#include "Dispatch.h"
#include "forms/StdCtrls.h"

TButton::TButton() : TControl(std::make_unique<forms::ControlImpl>(std::make_unique<QPushButton>()))
{
    auto& button = static_cast<QPushButton&>(forms::WidgetOf(*this));
    // Enter presses the focused button, as Space does.
    button.setAutoDefault(true);
    QObject::connect(&button, &QPushButton::clicked, [this] {
        forms::Dispatch([this] {
            if (OnClick)
                OnClick(this);
        });
    });
}

void TButton::Click()
{
    static_cast<QPushButton&>(forms::WidgetOf(*this)).click();
}
