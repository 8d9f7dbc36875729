#pragma once
// The modal dialog behind ShowMessage and the default exception display.
//
// One OK button, an optional stop or warning icon and the message, word-wrapped at half
// the screen's width and sized to it. A message taller than the screen scrolls,
// so that the dialog and its button stay on the screen. Enter, Esc and the
// close box all press OK. Ctrl+C copies the dialog as text.

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QScrollArea;

namespace forms {

enum class DialogIcon { None, Stop, Warning };

class MessageDialog : public QDialog {
public:
    MessageDialog(const QString& caption, const QString& message, DialogIcon icon, const QFont& font);

    // Places the dialog centred on the screen and runs it until it is dismissed.
    void Execute();

    // Caption, message and button, framed by lines of hyphens.
    QString CopyText() const;

    const QString& Message() const { return message_; }
    QPushButton& OkButton() const { return *ok_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    // Lays the dialog out for a window-manager frame of the given size.
    void Arrange(const QMargins& frame);
    int CaptionWidth() const;

    QString message_;
    QLabel* icon_ = nullptr;
    QLabel* text_;
    QScrollArea* scroller_;
    QPushButton* ok_;
    mutable int captionWidth_ = -1;
};

// The font of the main form, or the forms library's default before one exists.
QFont DialogFont();

}  // namespace forms
