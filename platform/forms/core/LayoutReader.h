#pragma once
// Builds a form from its layout description.
//
// Components are created by class name and get their properties; each one is
// assigned to the form's published field of its name, and OnClick is bound to
// the published method that the layout names. Class, property, field and method
// names match in any letter case. Anything the reader does not know (a class, a
// property, a value, a field or a method) is an EReadError naming the line. A
// form whose reading failed is half-built and must be discarded.
//
// Standard C++ alone: what the form looks like is handed to the backend
// (Backend.h) once each part is read.

#include <string_view>

#include "forms/Forms.h"

namespace forms {

void ReadLayout(TForm& form, const TPublished& published, std::string_view description);

// The layout linked into the program whose top object is of class `className`.
std::string_view FindLinkedLayout(std::string_view className);

}  // namespace forms
