#include "ControlImpl.h"
#include "FormWindow.h"
#include "forms/Forms.h"

TForm::TForm()
    : TControl(std::make_unique<forms::ControlImpl>(std::make_unique<forms::FormWindow>(*this)))
{
}

// The components go first: their widgets are children of the form's window.
TForm::~TForm() = default;

void TForm::Close()
{
    forms::WidgetOf(*this).close();
}

TComponent& TForm::Adopt(std::unique_ptr<TComponent> component)
{
    return *components_.emplace_back(std::move(component));
}
