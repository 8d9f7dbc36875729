#pragma once
// The modal dialog behind ShowMessage and the default exception display.
//
// One OK button, an optional stop or warning icon and the message as plain text,
// word-wrapped at half the screen's width (inside a word where one is wider)
// and sized to it. A message taller than the screen scrolls, so that the dialog
// and its button stay on the screen; only its first screen is laid out before
// the dialog shows. The dialog is wide enough for its whole caption beside the
// title bar's buttons. Enter, Esc and the close box all press OK. Ctrl+C copies
// the dialog as text.

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class TForm;

namespace forms {

class TextView;

enum class DialogIcon { None, Stop, Warning };

class MessageDialog : public QDialog {
public:
    // A dialog of `owner`'s (none when null), which it stays above and blocks.
    MessageDialog(QWidget* owner, const QString& caption, const QString& message, DialogIcon icon, const QFont& font);

    // Places the dialog centred on the screen and runs it until it is dismissed.
    void Execute();

    // Caption, message and button, framed by lines of hyphens.
    QString CopyText() const;

    const QString& Message() const { return message_; }
    QPushButton& OkButton() const { return *ok_; }
    // The widget that draws the message.
    TextView& Text() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    // Lays the dialog out for a window-manager frame of the given size.
    void Arrange(const QMargins& frame);
    // The client width that shows the whole caption in the frame's title bar.
    int CaptionWidth(const QMargins& frame) const;

    QString message_;
    QLabel* icon_ = nullptr;
    TextView* text_;
    QPushButton* ok_;
};

// The font of `mainForm`'s window, or the forms library's default when null.
QFont DialogFont(const TForm* mainForm);

}  // namespace forms
