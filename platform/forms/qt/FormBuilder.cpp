// Gives the Qt widgets of a form the look and place of the form's design.

#include <QApplication>
#include <QPalette>
#include <QPushButton>

#include "ControlImpl.h"
#include "FormWindow.h"

namespace {

QString FromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

QColor Resolved(const forms::Colour& colour)
{
    if (const auto* rgb = std::get_if<forms::Rgb>(&colour))
        return QColor(rgb->red, rgb->green, rgb->blue);
    switch (std::get<forms::SystemColour>(colour)) {
    case forms::SystemColour::ButtonFace:
        return QApplication::palette().color(QPalette::Button);
    case forms::SystemColour::ButtonText:
        return QApplication::palette().color(QPalette::ButtonText);
    case forms::SystemColour::Window:
        return QApplication::palette().color(QPalette::Base);
    case forms::SystemColour::WindowText:
        break;
    }
    return QApplication::palette().color(QPalette::WindowText);
}

QFont FontOf(const forms::FontDesign& design)
{
    QFont font(FromUtf8(design.name));
    font.setPixelSize(design.pixelSize);
    font.setWeight(design.weight == forms::FontWeight::Bold ? QFont::Bold : QFont::Normal);
    font.setItalic(design.italic);
    font.setUnderline(design.underline);
    font.setStrikeOut(design.strikeOut);
    return font;
}

// The design's places and sizes are at 96 pixels per inch, which are Qt's
// device-independent pixels: the device pixel ratio takes them to the screen's.
QRect RectOf(const forms::Bounds& b)
{
    return {b.left, b.top, b.width, b.height};
}

}  // namespace

void forms::backend::ApplyDesign(TForm& form, const FormDesign& design)
{
    auto& window = static_cast<FormWindow&>(WidgetOf(form));
    window.setWindowTitle(FromUtf8(design.caption));
    window.SetDesign(RectOf(design.bounds), design.placement);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Resolved(design.colour));
    palette.setColor(QPalette::WindowText, Resolved(design.font.colour));
    palette.setColor(QPalette::ButtonText, Resolved(design.font.colour));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.setFont(FontOf(design.font));
}

void forms::backend::ApplyDesign(TButton& button, const ButtonDesign& design)
{
    auto& widget = static_cast<QPushButton&>(WidgetOf(button));
    widget.setGeometry(RectOf(design.bounds));
    widget.setText(FromUtf8(design.caption));
}

// Qt chains the focus in the order in which children join their parent.
void forms::backend::JoinInTabOrder(TForm& form, const std::vector<TButton*>& buttons)
{
    QWidget& window = WidgetOf(form);
    for (TButton* button : buttons)
        WidgetOf(*button).setParent(&window);
    if (!buttons.empty())
        WidgetOf(*buttons.front()).setFocus();
}
