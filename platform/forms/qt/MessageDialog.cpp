#include "MessageDialog.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "ControlImpl.h"
#include "Messages.h"
#include "TopLevel.h"
#include "WrappedText.h"
#include "forms/Forms.h"

namespace {

// Spacing of the dialog, in device-independent pixels.
constexpr int kMargin = 12;
constexpr int kGap = 12;
constexpr int kIconSize = 32;
constexpr QSize kButtonSize(75, 25);

QRect ScreenArea(bool available)
{
    const QScreen* screen = qGuiApp->primaryScreen();
    return available ? screen->availableGeometry() : screen->geometry();
}

// Title bars hold the window's icon and up to three buttons (minimise,
// maximise, close), each about as wide as the bar is high, and pad the caption
// on both sides by about as much again: under openbox's default theme a
// caption shows whole from 108 to 110 pixels more than its own width, with a
// bar 20 pixels high.
constexpr int kTitleBarSquares = 6;

// The title font that the system reports. Asking for it costs about as much as
// the rest of a press, so it is asked once per process and kept as a
// description, which, unlike a QFont, may outlive the application object.
QFont TitleFont()
{
    static const QString description = QFontDatabase::systemFont(QFontDatabase::TitleFont).toString();
    QFont font;
    font.fromString(description);
    return font;
}

}  // namespace

forms::MessageDialog::MessageDialog(QWidget* owner, const QString& caption, const QString& message,
                                    DialogIcon icon, const QFont& font)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      message_(message),
      text_(new TextView(message, font, ScreenArea(false).width() / 2, this)),
      ok_(new QPushButton(QStringLiteral("OK"), this))
{
    setWindowTitle(caption);
    setModal(true);
    setFont(font);

    if (icon != DialogIcon::None) {
        icon_ = new QLabel(this);
        const auto kind = icon == DialogIcon::Stop ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxWarning;
        icon_->setPixmap(style()->standardIcon(kind).pixmap(kIconSize));
    }
    ok_->setDefault(true);
    ok_->setFocus();
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    Arrange(QMargins());
}

void forms::MessageDialog::Arrange(const QMargins& frame)
{
    const int iconWidth = icon_ != nullptr ? kIconSize + kGap : 0;
    const int iconHeight = icon_ != nullptr ? kIconSize : 0;

    // The text scrolls when the dialog would otherwise be taller than the screen.
    const int room = ScreenArea(true).height() - frame.top() - frame.bottom() - 2 * kMargin -
                     kGap - kButtonSize.height();
    const QSize textArea = text_->Fit(std::max(room, kButtonSize.height()));

    const int contentHeight = std::max(textArea.height(), iconHeight);
    const int width = std::max(std::max({iconWidth + textArea.width(), kButtonSize.width()}) + 2 * kMargin,
                               CaptionWidth(frame));
    const int buttonTop = kMargin + contentHeight + kGap;
    if (icon_ != nullptr)
        icon_->setGeometry(kMargin, kMargin, kIconSize, kIconSize);
    text_->setGeometry(kMargin + iconWidth, kMargin + (contentHeight - textArea.height()) / 2,
                       textArea.width(), textArea.height());
    ok_->setGeometry((width - kButtonSize.width()) / 2, buttonTop, kButtonSize.width(),
                     kButtonSize.height());
    setFixedSize(width, buttonTop + kButtonSize.height() + kMargin);
}

int forms::MessageDialog::CaptionWidth(const QMargins& frame) const
{
    // The caption is measured in the title font that the system reports. The
    // bar's height is the frame's top, when a window manager said how large its
    // frame is; else about a line of that font.
    const QFontMetrics title(TitleFont());
    const int bar = frame.top() > 0 ? frame.top() : title.lineSpacing();
    return title.horizontalAdvance(windowTitle()) + kTitleBarSquares * bar - frame.left() - frame.right();
}

forms::TextView& forms::MessageDialog::Text() const
{
    return *text_;
}

void forms::MessageDialog::Execute()
{
    const QMargins frame = PrepareTopLevel(*this);
    Arrange(frame);
    const QSize outer = size().grownBy(frame);
    PlaceFrame(*this, frame, outer, CentredOnScreen(*this, outer));
    exec();
}

QString forms::MessageDialog::CopyText() const
{
    return QString::fromStdString(DialogCopyText(windowTitle().toStdString(), message_.toStdString(),
                                                 ok_->text().toStdString(), "\n"));
}

void forms::MessageDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(CopyText());
        return;
    }
    QDialog::keyPressEvent(event);
}

void forms::MessageDialog::reject()
{
    ok_->click();  // Esc and the close box answer OK, the only answer there is
}

QFont forms::DialogFont(const TForm* mainForm)
{
    if (mainForm != nullptr)
        return WidgetOf(*mainForm).font();
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    return font;
}
