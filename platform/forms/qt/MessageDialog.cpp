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
#include "DialogLayout.h"
#include "FormDesign.h"
#include "Messages.h"
#include "TopLevel.h"
#include "WrappedText.h"
#include "forms/Forms.h"

namespace {

QRect ScreenArea(bool available)
{
    const QScreen* screen = qGuiApp->primaryScreen();
    return available ? screen->availableGeometry() : screen->geometry();
}

// The layout's measures are in device-independent pixels, as Qt's are.
QRect RectOf(const forms::dialog::Rect& r)
{
    return {r.left, r.top, r.width, r.height};
}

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

forms::MessageDialog::MessageDialog(QWidget* owner, const QString& caption, const QString& message, DialogIcon icon,
                                    const QFont& font)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      message_(message), text_(new TextView(message, font, ScreenArea(false).width() / 2, this)),
      ok_(new QPushButton(QStringLiteral("OK"), this))
{
    setWindowTitle(caption);
    setModal(true);
    setFont(font);

    if (icon != DialogIcon::None) {
        icon_ = new QLabel(this);
        const auto kind = icon == DialogIcon::Stop ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxWarning;
        icon_->setPixmap(style()->standardIcon(kind).pixmap(dialog::kIconSize));
    }
    ok_->setDefault(true);
    ok_->setFocus();
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    Arrange(QMargins());
}

void forms::MessageDialog::Arrange(const QMargins& frame)
{
    dialog::Metrics metrics;
    metrics.iconSize = icon_ != nullptr ? dialog::kIconSize : 0;
    // The text scrolls when the dialog would otherwise be taller than the screen.
    const int room = dialog::TextRoom(metrics, ScreenArea(true).height(), frame.top() + frame.bottom());
    const QSize textArea = text_->Fit(room);
    const dialog::Arrangement placed =
        dialog::Arrange(metrics, textArea.width(), textArea.height(), CaptionWidth(frame));
    if (icon_ != nullptr)
        icon_->setGeometry(RectOf(placed.icon));
    text_->setGeometry(RectOf(placed.text));
    ok_->setGeometry(RectOf(placed.ok));
    setFixedSize(placed.width, placed.height);
}

int forms::MessageDialog::CaptionWidth(const QMargins& frame) const
{
    // The caption is measured in the title font that the system reports. The
    // bar's height is the frame's top, when a window manager said how large its
    // frame is; else about a line of that font.
    const QFontMetrics title(TitleFont());
    const int bar = frame.top() > 0 ? frame.top() : title.lineSpacing();
    return dialog::CaptionClientWidth(title.horizontalAdvance(windowTitle()), bar, frame.left() + frame.right());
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
    return QString::fromStdString(
        DialogCopyText(windowTitle().toStdString(), message_.toStdString(), ok_->text().toStdString(), "\n"));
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
    const FontDesign defaults;
    QFont font(QString::fromStdString(defaults.name));
    font.setPixelSize(defaults.pixelSize);
    return font;
}
