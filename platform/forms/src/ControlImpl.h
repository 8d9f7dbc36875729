#pragma once
// The toolkit side of a control: the widget it shows as.

#include <QWidget>
#include <memory>

#include "forms/Controls.h"

namespace forms {

struct ControlImpl {
    explicit ControlImpl(std::unique_ptr<QWidget> shownAs) : widget(std::move(shownAs)) {}
    virtual ~ControlImpl() = default;

    std::unique_ptr<QWidget> widget;
};

inline QWidget& WidgetOf(const TControl& control)
{
    return *control.Impl().widget;
}

}  // namespace forms
