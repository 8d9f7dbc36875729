// The message dialog and the default exception display, driven offscreen.

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QWheelEvent>
#include <QtTest>
#include <stdexcept>

#include "ModalWatch.h"
#include "QtText.h"
#include "WrappedText.h"
#include "forms/Dialogs.h"
#include "forms/Forms.h"
#include "forms/StdCtrls.h"

using testing_support::WithModalDialog;

namespace {

// Looks for a QLabel child that holds a non-null pixmap. The error box passes this check because
// it shows an icon, and ShowMessage fails it because it shows none.
bool HasPicture(const QWidget& dialog)
{
    const auto labels = dialog.findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(), [](const QLabel* l) { return !l->pixmap().isNull(); });
}

// A line of text as the dialog draws a message: the literal characters, in the
// dialog's font and text colour on its background, from the top-left corner.
QImage DrawnPlainly(const QString& text, const QWidget& dialog, QSize size)
{
    // The image is filled with the dialog's Window colour and uses the same format the grab at 151
    // is converted to. That way QCOMPARE of the two images compares pixels alone.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(dialog.palette().color(QPalette::Window));
    QPainter painter(&image);
    painter.setFont(dialog.font());
    painter.setPen(dialog.palette().color(QPalette::WindowText));
    // The baseline is placed at the font's ascent, so the glyph tops start at y = 0, just as the
    // dialog's first line starts at the top-left of its text area.
    painter.drawText(QPoint(0, QFontMetrics(dialog.font()).ascent()), text);
    return image;
}

// The same text read as markup, as a rich-text label would draw it.
QImage DrawnAsMarkup(const QString& text, const QWidget& dialog, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(dialog.palette().color(QPalette::Window));
    QTextDocument document;
    document.setDefaultFont(dialog.font());
    // With a margin of 0 the markup starts at the same corner as the plain drawing. Any difference
    // then comes only from how the tags and entities are read.
    document.setDocumentMargin(0);
    // setHtml reads the tags and entities, so "<b>Tray 2</b> &amp;" is drawn bold and with a
    // single "&". The markup test expects the dialog not to look like this.
    document.setHtml(text);
    QPainter painter(&image);
    QAbstractTextDocumentLayout::PaintContext context;
    // The document layout paints with the context palette's Text colour. Setting it to the
    // dialog's WindowText keeps the colour the same as in DrawnPlainly.
    context.palette.setColor(QPalette::Text, dialog.palette().color(QPalette::WindowText));
    document.documentLayout()->draw(&painter, context);
    return image;
}

// The top line's band of what the dialog's text widget shows now.
QImage FirstLineShown(const forms::MessageDialog& dialog)
{
    forms::TextView& view = dialog.Text();
    // The band is the text area's width by one line of the dialog's font, taken from the widget's
    // origin. It holds just the top visible line, whichever line the scroll has brought there.
    const QRect band(0, 0, view.TextArea().width(), QFontMetrics(dialog.font()).height());
    // The grab is converted to the same premultiplied format as the images drawn here, so equal
    // pixels compare equal.
    return view.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied).copy(band);
}

// The right-most column of the image that holds a pixel unlike its top-left one.
int InkRight(const QImage& image)
{
    // The top-left pixel counts as the background. Columns are scanned from the right, and the
    // first one holding any other colour is returned; a band with no ink gives -1.
    const QRgb background = image.pixel(0, 0);
    for (int x = image.width() - 1; x >= 0; --x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(x, y) != background)
                return x;
    return -1;
}

// Shows `message` the way `show` does and returns the dialog's copy text,
// after dismissing it with Enter.
struct Seen {
    // This is true only when the dialog came up and was also closed before the watch timed out
    // (see 184).
    bool appeared = false;
    QString caption, message, copied;
    bool picture = false;
};

// The order inside the callback matters. The fields are read while the dialog is open, Ctrl+C must
// come before the clipboard is read, and Return must come last, because it closes the dialog.
Seen Observe(const std::function<void()>& show)
{
    Seen seen;
    const auto outcome = WithModalDialog(show, [&](forms::MessageDialog& dialog) {
        seen.caption = dialog.windowTitle();
        seen.message = dialog.Message();
        seen.picture = HasPicture(dialog);
        QTest::keyClick(dialog.windowHandle(), Qt::Key_C, Qt::ControlModifier);
        seen.copied = QGuiApplication::clipboard()->text();
        QTest::keyClick(dialog.windowHandle(), Qt::Key_Return);
    });
    // A dialog that Return failed to close counts as not appeared, so every caller's
    // QVERIFY(seen.appeared) also checks that it was dismissed.
    seen.appeared = outcome.appeared && !outcome.timedOut;
    return seen;
}

}  // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void showMessageHasNoIconAndOneOk()
    {
        const Seen seen = Observe([] { ShowMessage("Scan finished"); });
        QVERIFY(seen.appeared);
        QCOMPARE(seen.caption, QStringLiteral("Dialogstest"));
        QCOMPARE(seen.message, QStringLiteral("Scan finished"));
        QVERIFY(!seen.picture);
        // The copy text has a dashed rule, the caption, a rule, the message, a rule, the button
        // label "OK" padded with three spaces, and a final rule, each followed by a newline.
        QCOMPARE(seen.copied, QStringLiteral("---------------------------\n"
                                             "Dialogstest\n"
                                             "---------------------------\n"
                                             "Scan finished\n"
                                             "---------------------------\n"
                                             "OK   \n"
                                             "---------------------------\n"));
    }

    void dialogIsModalCentredAndInTheFormFont()
    {
        const auto outcome =
            WithModalDialog([] { ShowMessage("Centre"); },
                            [](forms::MessageDialog& d) {
                                QCOMPARE(QApplication::activeModalWidget(), &d);
                                QVERIFY(d.isModal());
                                QCOMPARE(d.findChildren<QPushButton*>().size(), 1);
                                QCOMPARE(d.OkButton().text(), QStringLiteral("OK"));
                                // The dialog's font is expected to be 11 pixels high.
                                QCOMPARE(d.font().pixelSize(), 11);
                                const QRect screen = d.screen()->geometry();
                                const QRect outer = d.frameGeometry();
                                // Centring uses integer halves of the space left over. For a
                                // 1024x768 screen and a 300x101 frame, the expected top-left is
                                // (362, 333).
                                QCOMPARE(outer.topLeft(), QPoint((screen.width() - outer.width()) / 2,
                                                                 (screen.height() - outer.height()) / 2));
                                // accept closes the dialog from inside the callback. Without it
                                // the watch would time out and the QVERIFY at 226 would fail.
                                d.accept();
                            });
        QVERIFY(outcome.appeared && !outcome.timedOut);
    }

    // There is one row for each key that must dismiss the dialog, and each must do it by pressing
    // OK.
    void everyDismissingKeyPressesOk_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Esc") << int(Qt::Key_Escape);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void everyDismissingKeyPressesOk()
    {
        QFETCH(int, key);
        bool okPressed = false;
        const auto outcome =
            WithModalDialog([] { ShowMessage("Press a key"); },
                            [&](forms::MessageDialog& d) {
                                // The clicked slot is connected before the key is sent. okPressed
                                // therefore shows that the key went through the OK button and did
                                // not just close the window.
                                connect(&d.OkButton(), &QPushButton::clicked, [&] { okPressed = true; });
                                QTest::keyClick(d.windowHandle(), Qt::Key(key));
                            });
        QVERIFY(outcome.appeared);
        QVERIFY2(!outcome.timedOut, "the key did not close the dialog");
        QVERIFY(okPressed);
    }

    // The text is 400 repetitions of "scanning " with the last space trimmed. It must wrap within
    // half the screen width yet fill more than three quarters of that half. On a 1920-wide screen
    // its width must be in (720, 960], and it must be more than three lines high.
    void longTextWrapsAtHalfTheScreen()
    {
        const QString words = QString("scanning ").repeated(400).trimmed();
        const auto outcome = WithModalDialog([&] { ShowMessage(words.toStdString()); },
                                             [](forms::MessageDialog& d) {
                                                 const QRect text = d.Text().TextArea();
                                                 const int half = d.screen()->geometry().width() / 2;
                                                 QVERIFY(text.width() <= half);
                                                 QVERIFY(text.width() > half * 3 / 4);
                                                 QVERIFY(text.height() > 3 * d.fontMetrics().height());
                                                 d.accept();
                                             });
        QVERIFY(outcome.appeared && !outcome.timedOut);
    }

    void textTallerThanTheScreenScrollsAndKeepsOkVisible()
    {
        // With 2000 lines the text is taller than any screen, so the dialog must keep itself
        // within the available geometry and scroll.
        QString lines;
        for (int i = 0; i < 2000; ++i)
            lines += QString("line %1\n").arg(i);
        const auto outcome =
            WithModalDialog([&] { ShowMessage(lines.toStdString()); },
                            [](forms::MessageDialog& d) {
                                const QRect available = d.screen()->availableGeometry();
                                QVERIFY(available.contains(d.frameGeometry()));
                                const QPushButton& ok = d.OkButton();
                                QVERIFY(ok.isVisible());
                                QVERIFY(d.rect().contains(ok.geometry()));
                                // The && stops before the pointer is dereferenced when no scroll
                                // bar exists.
                                QVERIFY(d.Text().ScrollBar() != nullptr && d.Text().ScrollBar()->isVisible());
                                d.accept();
                            });
        QVERIFY(outcome.appeared && !outcome.timedOut);
    }

    void markupIsDrawnAsPlainText_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("alone") << QString() << false;
        // The second row adds 2000 lines, so that the plain-text rule is also checked on the
        // scrolling text view and not only on the short text.
        QTest::newRow("followed by lines enough to scroll") << QString("\nline").repeated(2000) << true;
    }

    void markupIsDrawnAsPlainText()
    {
        QFETCH(QString, after);
        QFETCH(bool, scrolls);
        const QString markup = "<b>Tray 2</b> &amp; <i>feeder</i>";
        const auto outcome =
            WithModalDialog([&] { ShowMessage((markup + after).toStdString()); },
                            [&](forms::MessageDialog& d) {
                                QCOMPARE(d.Text().ScrollBar() != nullptr && d.Text().ScrollBar()->isVisible(), scrolls);
                                const QImage shown = FirstLineShown(d);
                                // The top line must match the literal characters drawn plainly,
                                // and it must not match the same text read as markup.
                                QCOMPARE(shown, DrawnPlainly(markup, d, shown.size()));
                                QVERIFY(shown != DrawnAsMarkup(markup, d, shown.size()));
                                d.accept();
                            });
        QVERIFY(outcome.appeared && !outcome.timedOut);
    }

    void aWordWiderThanTheWrapWidthBreaksInsideIt_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("scrolls");
        // All 20,000 W's form one word, so it can only be broken inside itself; it also makes the
        // text tall enough to scroll. The 200-character hex row is 208 characters cut to 200, and
        // the third row puts a 3000-character word before two short ones.
        QTest::newRow("20,000 characters without a space") << QString(20000, u'W') << true;
        QTest::newRow("a 200-digit hex dump") << QString("0123456789ABCDEF").repeated(13).left(200) << false;
        QTest::newRow("a long word before short ones") << QString(3000, u'x') + " not found" << false;
    }

    void aWordWiderThanTheWrapWidthBreaksInsideIt()
    {
        QFETCH(QString, message);
        QFETCH(bool, scrolls);
        const auto outcome =
            WithModalDialog([&] { ShowMessage(message.toStdString()); },
                            [&](forms::MessageDialog& d) {
                                QVERIFY(d.screen()->availableGeometry().contains(d.frameGeometry()));
                                QVERIFY(d.rect().contains(d.OkButton().geometry()));
                                QCOMPARE(d.Text().ScrollBar() != nullptr && d.Text().ScrollBar()->isVisible(), scrolls);
                                // The first line is filled with the word's start up to the wrap width.
                                const int half = d.screen()->geometry().width() / 2;
                                const QRect area = d.Text().TextArea();
                                QVERIFY(area.width() <= half);
                                // The rightmost ink of the first line shows where that line was
                                // broken. It must lie beyond three quarters of half the screen, so
                                // the word filled the line, and inside the area's width, so it did
                                // not run past the wrap width.
                                const int ink = InkRight(FirstLineShown(d));
                                // On failure, qPrintable adds the measured column to the message.
                                QVERIFY2(ink > half * 3 / 4 && ink < area.width(), qPrintable(QString::number(ink)));
                                d.accept();
                            });
        QVERIFY(outcome.appeared && !outcome.timedOut);
    }

    void scrolledTextFollowsTheWheelAndOkKeepsTheKeys()
    {
        QString lines = "line 0";
        for (int i = 1; i < 2000; ++i)
            lines += QString("\nline %1").arg(i);
        bool okPressed = false;
        const auto outcome = WithModalDialog(
            [&] { ShowMessage(lines.toStdString()); },
            [&](forms::MessageDialog& d) {
                connect(&d.OkButton(), &QPushButton::clicked, [&] { okPressed = true; });
                forms::TextView& view = d.Text();
                QCOMPARE(FirstLineShown(d), DrawnPlainly("line 0", d, FirstLineShown(d).size()));

                const QPointF inside(10, 10);
                // An angle delta of -120 on the y axis is one notch of wheel rotation downward.
                QWheelEvent notch(inside, view.mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(&view, &notch);
                // The scroll bar value is compared with the number of wheel lines. This shows that
                // the bar counts whole lines and that one notch moves
                // QApplication::wheelScrollLines() of them.
                QCOMPARE(view.ScrollBar()->value(), QApplication::wheelScrollLines());
                const QString top = QString("line %1").arg(QApplication::wheelScrollLines());
                QCOMPARE(FirstLineShown(d), DrawnPlainly(top, d, FirstLineShown(d).size()));

                // A click into the scroll bar's trough pages on and leaves the focus on OK.
                // The focus is the active window's, and the dialog may be shown but
                // not yet active: the window system's activation is queued.
                QVERIFY(QTest::qWaitForWindowActive(&d));
                QScrollBar& bar = *view.ScrollBar();
                // The click lands 30 pixels above the bar's bottom end. After scrolling only a few
                // lines the slider is near the top, so this point is in the trough below it, and
                // the click pages further down.
                QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(bar.width() / 2, bar.height() - 30));
                QVERIFY(bar.value() > QApplication::wheelScrollLines());
                // The focus must stay on OK after the click, so the keys tested afterwards still
                // reach the button.
                QCOMPARE(QApplication::focusWidget(), &d.OkButton());

                QTest::keyClick(d.windowHandle(), Qt::Key_C, Qt::ControlModifier);
                QVERIFY(QGuiApplication::clipboard()->text().endsWith(
                    "line 1998\nline 1999\n---------------------------\nOK   \n---------------------------\n"));
                // Esc closes the scrolled dialog through OK, so okPressed becomes true.
                QTest::keyClick(d.windowHandle(), Qt::Key_Escape);
            });
        QVERIFY(outcome.appeared);
        QVERIFY2(!outcome.timedOut, "Esc did not close the scrolled dialog");
        QVERIFY(okPressed);
    }

    void errorBoxAddsAFullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("copied");
        // A full stop is added unless the message already ends in one. Other punctuation still
        // gets it ("Why?" becomes "Why?."), and an empty message becomes just ".".
        QTest::newRow("plain") << "Unable to Load DLL"
                               << "Unable to Load DLL."
                               << "---------------------------\n"
                                  "Dialogstest\n"
                                  "---------------------------\n"
                                  "Unable to Load DLL.\n"
                                  "---------------------------\n"
                                  "OK   \n"
                                  "---------------------------\n";
        QTest::newRow("already ends in one") << "Done."
                                             << "Done."
                                             << "---------------------------\n"
                                                "Dialogstest\n"
                                                "---------------------------\n"
                                                "Done.\n"
                                                "---------------------------\n"
                                                "OK   \n"
                                                "---------------------------\n";
        QTest::newRow("question") << "Why?"
                                  << "Why?."
                                  << "---------------------------\n"
                                     "Dialogstest\n"
                                     "---------------------------\n"
                                     "Why?.\n"
                                     "---------------------------\n"
                                     "OK   \n"
                                     "---------------------------\n";
        QTest::newRow("Chinese") << "扫描失败"
                                 << "扫描失败."
                                 << "---------------------------\n"
                                    "Dialogstest\n"
                                    "---------------------------\n"
                                    "扫描失败.\n"
                                    "---------------------------\n"
                                    "OK   \n"
                                    "---------------------------\n";
        QTest::newRow("empty") << ""
                               << "."
                               << "---------------------------\n"
                                  "Dialogstest\n"
                                  "---------------------------\n"
                                  ".\n"
                                  "---------------------------\n"
                                  "OK   \n"
                                  "---------------------------\n";
    }

    void errorBoxAddsAFullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QFETCH(QString, copied);
        // The error goes through Application->ShowException, which, unlike ShowMessage, shows a
        // picture (see 443).
        const Seen seen = Observe([&] { Application->ShowException(Exception(message.toStdString())); });
        QVERIFY(seen.appeared);
        QCOMPARE(seen.message, shown);
        QCOMPARE(seen.caption, QStringLiteral("Dialogstest"));
        QVERIFY(seen.picture);
        QCOMPARE(seen.copied, copied);
    }

    void exceptionLeavingAHandlerIsShownAndTheLoopGoesOn_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        // kind picks what the handler throws: 0 a forms Exception, 1 a std::runtime_error, 2 an
        // int. The message shown is the exception's text with a full stop, or "Unknown exception."
        // for the int.
        QTest::newRow("Exception") << 0 << "Unable to Load DLL.";
        QTest::newRow("std::exception") << 1 << "bad scan.";
        QTest::newRow("anything else") << 2 << "Unknown exception.";
    }

    void exceptionLeavingAHandlerIsShownAndTheLoopGoesOn()
    {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        TButton button;
        button.OnClick = [kind](TObject*) {
            if (kind == 0)
                throw Exception("Unable to Load DLL");
            if (kind == 1)
                throw std::runtime_error("bad scan");
            throw 42;
        };
        // The throw does not leave Click. The dialog appears while Click is still running, and the
        // test goes on afterwards.
        const Seen seen = Observe([&] { button.Click(); });
        QVERIFY(seen.appeared);
        QCOMPARE(seen.message, shown);

        bool ranAgain = false;
        // After the exception the same button must still run a new handler, with itself as the
        // sender.
        button.OnClick = [&](TObject* sender) { ranAgain = sender == &button; };
        button.Click();
        QVERIFY(ranAgain);
    }
};

HARNESS_QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
