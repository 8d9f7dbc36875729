#pragma once
// Resources embedded into a program at build time (see cmake/EmbedResources.cmake).

#include <string_view>
#include <vector>

namespace forms {

struct TProgramResources {
    std::string_view mainIcon;              // MAINICON, its image file's bytes; may be empty
    std::vector<std::string_view> layouts;  // the form layout descriptions, UTF-8
};

// Defined by the build in every program that links the forms layer.
const TProgramResources& ProgramResources();

}  // namespace forms
