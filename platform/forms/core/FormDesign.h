#pragma once
// What a layout description says about a form and its buttons, in terms that no
// toolkit owns: places and sizes, captions, colours and the font, and the names
// that the program binds. Places and sizes are in pixels at 96 per inch, already
// scaled from the resolution the layout was designed at; texts are UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace forms {

struct Bounds {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Bounds&) const = default;
};

// The colours that the system's palette decides.
enum class SystemColour { ButtonFace, ButtonText, Window, WindowText };

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

// A colour as the layout names it: one of the system's, or an RGB value.
using Colour = std::variant<SystemColour, Rgb>;

enum class FontWeight { Normal, Bold };

struct FontDesign {
    std::string name = "MS Sans Serif";
    int pixelSize = 11;  // the character height
    Colour colour = SystemColour::WindowText;
    FontWeight weight = FontWeight::Normal;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
};

// Where a form's window goes when it is shown.
enum class Placement { Designed, ScreenCenter };

struct FormDesign {
    Bounds bounds;  // the outer bounds, frame included
    std::string caption;
    Colour colour = SystemColour::ButtonFace;
    FontDesign font;
    Placement placement = Placement::Designed;
    int pixelsPerInch = 96;  // the resolution the layout was designed at
};

struct ButtonDesign {
    Bounds bounds;
    std::string caption;
    std::optional<int> tabOrder;
    std::string onClick;  // the published method's name as written, or empty
    int onClickLine = 0;
};

}  // namespace forms
