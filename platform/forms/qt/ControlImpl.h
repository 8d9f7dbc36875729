#pragma once
// The Qt side of a control: the widget it shows as.

#include <QWidget>
#include <memory>

#include "Backend.h"
#include "forms/Controls.h"

namespace forms {

struct WidgetImpl : ControlImpl {
    explicit WidgetImpl(std::unique_ptr<QWidget> shownAs) : widget(std::move(shownAs)) {}

    std::unique_ptr<QWidget> widget;
};

inline QWidget& WidgetOf(const TControl& control)
{
    return *static_cast<WidgetImpl&>(control.Impl()).widget;
}

}  // namespace forms
