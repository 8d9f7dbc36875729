#pragma once
// Visible controls. Their toolkit side lives behind ControlImpl, inside the forms
// layer; the program sees only the component model.

#include <memory>

#include "forms/Classes.h"

namespace forms {
struct ControlImpl;
}

class TControl : public TComponent {
public:
    ~TControl() override;

    // The toolkit side, for the forms layer's own use.
    forms::ControlImpl& Impl() const { return *impl_; }

protected:
    explicit TControl(std::unique_ptr<forms::ControlImpl> impl);

private:
    std::unique_ptr<forms::ControlImpl> impl_;
};
