#pragma once
// Reads the designs of a form and of its buttons from the objects of a layout
// description: which classes exist, which properties each has and which values
// those take. Names (classes, properties, identifier values) compare in any
// letter case, as the layout format defines them. A mistake is a DesignError
// naming its line.

#include <string>

#include "FormDesign.h"
#include "layout/Layout.h"

namespace forms {

// A mistake in a layout description, with its line; the reader's caller turns
// it into the EReadError that names the form's class.
struct DesignError {
    int line;
    std::string detail;
};

// The form's own properties, read from the top object; its children are left
// to ReadButtonDesign.
FormDesign ReadFormDesign(const layout::Object& root);

// One button on the form, scaled from the form's design resolution.
ButtonDesign ReadButtonDesign(const layout::Object& object, int pixelsPerInch);

}  // namespace forms
