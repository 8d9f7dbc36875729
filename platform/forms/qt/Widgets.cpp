// The widgets that forms and buttons show as, made for the portable core.

#include <QPushButton>

#include "ControlEvents.h"
#include "ControlImpl.h"
#include "FormWindow.h"

std::unique_ptr<forms::ControlImpl> forms::backend::MakeForm(TForm& /*form*/)
{
    return std::make_unique<WidgetImpl>(std::make_unique<FormWindow>());
}

std::unique_ptr<forms::ControlImpl> forms::backend::MakeButton(TButton& button)
{
    auto widget = std::make_unique<QPushButton>();
    // Enter presses the focused button, as Space does.
    widget->setAutoDefault(true);
    QObject::connect(widget.get(), &QPushButton::clicked, [&button, shown = widget.get()] {
        RunControlEvent(dynamic_cast<FormWindow*>(shown->window()), [&button] {
            if (button.OnClick)
                button.OnClick(&button);
        });
    });
    return std::make_unique<WidgetImpl>(std::move(widget));
}

void forms::backend::Click(TButton& button)
{
    static_cast<QPushButton&>(WidgetOf(button)).click();
}

void forms::backend::Close(TForm& form)
{
    WidgetOf(form).close();
}

forms::FormWindowBase& forms::backend::FormWindowOf(const TForm& form)
{
    return static_cast<FormWindow&>(WidgetOf(form));
}
