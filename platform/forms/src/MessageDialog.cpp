/*
 * Builds and lays out, by hand, a modal dialog with an optional icon, the message label and a
 * single OK button. The constructor makes the widgets and gives the label the fixed size of the
 * wrapped text, then arranges them once with no frame. Execute arranges them again for the frame
 * that PrepareTopLevel returns, centres the framed size on the screen and blocks in exec. A label
 * too tall for the screen is moved into a scroll area that stays from then on. Ctrl+C copies
 * CopyText to the clipboard, and every way of dismissing the dialog presses OK.
 */
#include "MessageDialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include "ControlImpl.h"
#include "TopLevel.h"
#include "forms/Forms.h"

namespace {

// Spacing of the dialog, in device-independent pixels.
constexpr int kMargin = 12;
constexpr int kGap = 12;
constexpr int kIconSize = 32;
constexpr QSize kButtonSize(75, 25);

const QString kRule = QStringLiteral("---------------------------\n");  // 27 hyphens

// The available area leaves out the screen's reserved parts and sets the height limit, while the
// full geometry sets the wrap width.
QRect ScreenArea(bool available)
{
    const QScreen* screen = qGuiApp->primaryScreen();
    return available ? screen->availableGeometry() : screen->geometry();
}

// The size the message takes, word-wrapped at half the screen's width.
QSize TextSize(const QFont& font, const QString& message)
{
    // On a screen 1920 pixels wide the text wraps at 960; the rectangle's zero height lets
    // boundingRect grow downwards as far as the text needs.
    const int wrapWidth = ScreenArea(false).width() / 2;
    const QRect bounds = QFontMetrics(font).boundingRect(
        QRect(0, 0, wrapWidth, 0), Qt::TextWordWrap | Qt::TextExpandTabs, message);
    return bounds.size();
}

// The main form's window, which dialogs belong to, once there is one.
QWidget* MainWindow()
{
    // Null until both the application and its main form exist, and the dialog then has no parent.
    if (Application == nullptr || Application->MainForm() == nullptr)
        return nullptr;
    return &forms::WidgetOf(*Application->MainForm());
}

}  // namespace

forms::MessageDialog::MessageDialog(const QString& caption, const QString& message, DialogIcon icon,
                                    const QFont& font)
    : QDialog(MainWindow(), Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      message_(message),
      text_(new QLabel(message, this)),
      scroller_(nullptr),
      ok_(new QPushButton(QStringLiteral("OK"), this))
{
    setWindowTitle(caption);
    setModal(true);
    setFont(font);

    // With DialogIcon::None, icon_ stays null and Arrange reserves no icon column; Warning, like
    // any value other than Stop, gets the warning pixmap.
    if (icon != DialogIcon::None) {
        icon_ = new QLabel(this);
        const auto kind = icon == DialogIcon::Stop ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxWarning;
        icon_->setPixmap(style()->standardIcon(kind).pixmap(kIconSize));
    }
    // Plain text keeps markup in a message from being rendered; the fixed size is what Arrange
    // reads back as the text's size.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setFixedSize(TextSize(font, message));
    text_->setAutoFillBackground(false);

    ok_->setDefault(true);
    ok_->setFocus();
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    Arrange(QMargins());
}

void forms::MessageDialog::Arrange(const QMargins& frame)
{
    const int iconWidth = icon_ != nullptr ? kIconSize + kGap : 0;
    const int iconHeight = icon_ != nullptr ? kIconSize : 0;
    const QSize text = text_->size();

    // The text scrolls when the dialog would otherwise be taller than the screen.
    const int room = ScreenArea(true).height() - frame.top() - frame.bottom() - 2 * kMargin -
                     kGap - kButtonSize.height();
    const bool scrolls = text.height() > room;
    // The scroll area is made only once and takes text_ as its child; a later Arrange that needs
    // no scrolling only switches its scroll bar off.
    if (scrolls && scroller_ == nullptr) {
        scroller_ = new QScrollArea(this);
        scroller_->setFrameShape(QFrame::NoFrame);
        scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroller_->setWidget(text_);
        scroller_->viewport()->setAutoFillBackground(false);
        scroller_->show();
    }
    const int scrollbar = scrolls ? scroller_->verticalScrollBar()->sizeHint().width() : 0;
    // A negative or tiny room still leaves a text area as tall as the button.
    const QSize textArea(text.width() + scrollbar, scrolls ? std::max(room, kButtonSize.height()) : text.height());
    if (scroller_ != nullptr)
        scroller_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Once the scroll area exists, it is the widget to place, since text_ is its child.
    QWidget& textHolder = scroller_ != nullptr ? static_cast<QWidget&>(*scroller_) : *text_;

    const int contentHeight = std::max(textArea.height(), iconHeight);
    // With an icon and a 200-pixel text: 44 + 200 = 244, unless the button or the caption is
    // wider, plus 24 of margins gives 268.
    const int width = std::max({iconWidth + textArea.width(), kButtonSize.width(), CaptionWidth()}) +
                      2 * kMargin;
    const int buttonTop = kMargin + contentHeight + kGap;
    if (icon_ != nullptr)
        icon_->setGeometry(kMargin, kMargin, kIconSize, kIconSize);
    // Text shorter than the 32-pixel icon is centred against it vertically.
    textHolder.setGeometry(kMargin + iconWidth, kMargin + (contentHeight - textArea.height()) / 2,
                           textArea.width(), textArea.height());
    ok_->setGeometry((width - kButtonSize.width()) / 2, buttonTop, kButtonSize.width(),
                     kButtonSize.height());
    setFixedSize(width, buttonTop + kButtonSize.height() + kMargin);
}

int forms::MessageDialog::CaptionWidth() const
{
    // Room for the caption beside the title bar's icon and close box, so that
    // a short message does not cut its caption off.
    constexpr int kTitleBarButtons = 48;
    // A width of -1 means not yet measured; the caption is measured once, with the dialog's font.
    if (captionWidth_ < 0)
        captionWidth_ = fontMetrics().horizontalAdvance(windowTitle()) + kTitleBarButtons;
    return captionWidth_;
}

void forms::MessageDialog::Execute()
{
    // The frame must be known before Arrange, since the scroll limit subtracts it; the outer size
    // then includes it for centring.
    const QMargins frame = PrepareTopLevel(*this);
    Arrange(frame);
    const QSize outer = size().grownBy(frame);
    PlaceFrame(*this, frame, outer, CentredOnScreen(*this, outer));
    exec();
}

QString forms::MessageDialog::CopyText() const
{
    // Rule, caption, rule, message, rule, the button's text padded with three spaces, and a final
    // rule.
    return kRule + windowTitle() + u'\n' + kRule + message_ + u'\n' + kRule + ok_->text() +
           QStringLiteral("   \n") + kRule;
}

void forms::MessageDialog::keyPressEvent(QKeyEvent* event)
{
    // Copy is consumed here; every other key goes to QDialog, where Enter presses the default OK
    // button and Esc calls reject.
    if (event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(CopyText());
        return;
    }
    QDialog::keyPressEvent(event);
}

void forms::MessageDialog::reject()
{
    // The click emits clicked and so calls accept, so every dismissal ends the dialog as accepted.
    ok_->click();  // Esc and the close box answer OK, the only answer there is
}

QFont forms::DialogFont()
{
    if (Application != nullptr && Application->MainForm() != nullptr)
        return WidgetOf(*Application->MainForm()).font();
    // The fallback when there is no main form yet: an 11-pixel font.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    return font;
}
