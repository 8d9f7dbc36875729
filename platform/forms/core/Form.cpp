#include "Backend.h"
#include "forms/Forms.h"

TForm::TForm() : TControl(forms::backend::MakeForm(*this)) {}

// The components go first: the backend shows them inside the form's window.
TForm::~TForm() = default;

void TForm::Close()
{
    forms::backend::Close(*this);
}

TComponent& TForm::Adopt(std::unique_ptr<TComponent> component)
{
    return *components_.emplace_back(std::move(component));
}
