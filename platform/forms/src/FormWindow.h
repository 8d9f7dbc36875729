#pragma once
// The window that a form shows as.

#include <QRect>
#include <QWidget>

class TForm;

namespace forms {

enum class Placement { Designed, ScreenCenter };

class FormWindow : public QWidget {
public:
    explicit FormWindow(TForm& form) : form_(form) {}

    // The outer bounds from the layout, frame included, and how to place them.
    void SetDesign(QRect outerBounds, Placement placement);
    QRect DesignedBounds() const { return designed_; }

    // Sizes the window so that its frame measures the designed outer size,
    // places it and shows it.
    void ShowPlaced();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TForm& form_;
    QRect designed_;
    Placement placement_ = Placement::Designed;
};

}  // namespace forms
