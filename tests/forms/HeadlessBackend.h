#pragma once
// A backend of the forms core without any toolkit, for the core's test suites.
//
// It shows nothing: it keeps what the core hands it, so that a test reads back
// what a form would show. Click calls OnClick directly, without the main form's
// command rules or the exception display, which belong to a real backend.

#include <optional>
#include <vector>

#include "Backend.h"

namespace headless {

struct Control : forms::ControlImpl {
    std::optional<forms::FormDesign> form;      // what a form was given
    std::optional<forms::ButtonDesign> button;  // what a button was given
    std::vector<TButton*> tabOrder;             // a form's buttons, as they joined it
    int closeRequests = 0;
};

// The headless side of a control made while this backend is linked.
Control& Of(const TControl& control);

}  // namespace headless
