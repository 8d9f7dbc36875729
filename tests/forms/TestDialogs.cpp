// The message dialog and the default exception display, driven offscreen.

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>
#include <stdexcept>

#include "ModalWatch.h"
#include "QtText.h"
#include "forms/Dialogs.h"
#include "forms/Forms.h"
#include "forms/StdCtrls.h"

using testing_support::WithModalDialog;

namespace {

QString Title()
{
    // The caption expected on every dialog: the application title converted from its ANSI string.
    return forms::FromAnsi(Application->Title());
}

QString Framed(const QString& caption, const QString& message)
{
    // Builds the expected copy text as DialogCopyText lays it out with "\n" line ends: rules of 27
    // dashes, and 'OK' followed by three spaces.
    const QString rule = QString(27, u'-') + u'\n';
    return rule + caption + u'\n' + rule + message + u'\n' + rule + "OK   \n" + rule;
}

bool HasPicture(const QWidget& dialog)
{
    // A dialog counts as showing an icon when any of its labels holds a pixmap.
    const auto labels = dialog.findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(),
                       [](const QLabel* l) { return !l->pixmap().isNull(); });
}

// Shows `message` the way `show` does and returns the dialog's copy text,
// after dismissing it with Enter.
struct Seen {
    // appeared stays false unless the dialog opened and was closed before WithModalDialog timed
    // out.
    bool appeared = false;
    QString caption, message, copied;
    bool picture = false;
};

Seen Observe(const std::function<void()>& show)
{
    Seen seen;
    const auto outcome = WithModalDialog(show, [&](forms::MessageDialog& dialog) {
        seen.caption = dialog.windowTitle();
        seen.message = dialog.Message();
        seen.picture = HasPicture(dialog);
        // Ctrl+C must reach the dialog before the clipboard is read and before Return closes it;
        // once closed there is nothing left to copy from.
        QTest::keyClick(dialog.windowHandle(), Qt::Key_C, Qt::ControlModifier);
        seen.copied = QGuiApplication::clipboard()->text();
        QTest::keyClick(dialog.windowHandle(), Qt::Key_Return);
    });
    seen.appeared = outcome.appeared && !outcome.timedOut;
    return seen;
}

}  // namespace

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void showMessageHasNoIconAndOneOk()
    {
        // ShowMessage takes the application title as its caption and shows no icon, unlike the
        // exception display tested below.
        const Seen seen = Observe([] { ShowMessage("Scan finished"); });
        QVERIFY(seen.appeared);
        QCOMPARE(seen.caption, Title());
        QCOMPARE(seen.message, QStringLiteral("Scan finished"));
        QVERIFY(!seen.picture);
        QCOMPARE(seen.copied, Framed(Title(), "Scan finished"));
    }

    void dialogIsModalCentredAndInTheFormFont()
    {
        // Checked while the dialog is open: it is the active modal widget, has one button, uses an
        // 11-pixel font, and its frame, not only its client area, sits in the middle of the
        // screen; accept() then closes it.
        const auto outcome = WithModalDialog([] { ShowMessage("Centre"); }, [](forms::MessageDialog& d) {
            QCOMPARE(QApplication::activeModalWidget(), &d);
            QVERIFY(d.isModal());
            QCOMPARE(d.findChildren<QPushButton*>().size(), 1);
            QCOMPARE(d.OkButton().text(), QStringLiteral("OK"));
            QCOMPARE(d.font().pixelSize(), 11);
            const QRect screen = d.screen()->geometry();
            const QRect outer = d.frameGeometry();
            QCOMPARE(outer.topLeft(), QPoint((screen.width() - outer.width()) / 2,
                                             (screen.height() - outer.height()) / 2));
            d.accept();
        });
        QVERIFY(outcome.appeared && !outcome.timedOut);
    }

    void everyDismissingKeyPressesOk_data()
    {
        // Each row is one key that should dismiss the dialog by pressing OK.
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
        const auto outcome = WithModalDialog([] { ShowMessage("Press a key"); },
                                             [&](forms::MessageDialog& d) {
                                                 // The handler is connected inside the callback,
                                                 // while the dialog exists and before the key is
                                                 // sent, so a click caused by the key is seen; a
                                                 // timeout means the key left the dialog open.
                                                 connect(&d.OkButton(), &QPushButton::clicked,
                                                         [&] { okPressed = true; });
                                                 QTest::keyClick(d.windowHandle(), Qt::Key(key));
                                             });
        QVERIFY(outcome.appeared);
        QVERIFY2(!outcome.timedOut, "the key did not close the dialog");
        QVERIFY(okPressed);
    }

    void longTextWrapsAtHalfTheScreen()
    {
        // 400 words make 3,599 characters with no line break, so only the width limit can make the
        // text wrap.
        const QString words = QString("scanning ").repeated(400).trimmed();
        const auto outcome =
            WithModalDialog([&] { ShowMessage(words.toStdString()); }, [](forms::MessageDialog& d) {
                const auto* text = d.findChild<QScrollArea*>()->widget();
                const int half = d.screen()->geometry().width() / 2;
                // The text may use up to half the screen width and must fill more than three
                // quarters of that half; a height over three lines shows that it wrapped.
                QVERIFY(text->width() <= half);
                QVERIFY(text->width() > half * 3 / 4);
                QVERIFY(text->height() > 3 * d.fontMetrics().height());
                d.accept();
            });
        QVERIFY(outcome.appeared && !outcome.timedOut);
    }

    void textTallerThanTheScreenScrollsAndKeepsOkVisible()
    {
        QString lines;
        // 2,000 lines, far more than a screen holds, so the text must scroll.
        for (int i = 0; i < 2000; ++i)
            lines += QString("line %1\n").arg(i);
        const auto outcome =
            WithModalDialog([&] { ShowMessage(lines.toStdString()); }, [](forms::MessageDialog& d) {
                const QRect available = d.screen()->availableGeometry();
                // The whole frame stays within the available area and OK stays inside the dialog,
                // so only the text area scrolls.
                QVERIFY(available.contains(d.frameGeometry()));
                const QPushButton& ok = d.OkButton();
                QVERIFY(ok.isVisible());
                QVERIFY(d.rect().contains(ok.geometry()));
                QVERIFY(d.findChild<QScrollArea*>()->verticalScrollBar()->isVisible());
                d.accept();
            });
        QVERIFY(outcome.appeared && !outcome.timedOut);
    }

    void errorBoxAddsAFullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "Unable to Load DLL" << "Unable to Load DLL.";
        QTest::newRow("already ends in one") << "Done." << "Done.";
        // The exception display adds a '.' after a question mark too; a message already ending in
        // '.' is left alone.
        QTest::newRow("question") << "Why?" << "Why?.";
        QTest::newRow("Chinese") << "扫描失败" << "扫描失败.";
        QTest::newRow("empty") << "" << ".";
    }

    void errorBoxAddsAFullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        const Seen seen = Observe([&] { Application->ShowException(Exception(message.toStdString())); });
        QVERIFY(seen.appeared);
        QCOMPARE(seen.message, shown);
        QCOMPARE(seen.caption, Title());
        // Unlike ShowMessage, the exception display shows an icon.
        QVERIFY(seen.picture);
        QCOMPARE(seen.copied, Framed(Title(), shown));
    }

    void exceptionLeavingAHandlerIsShownAndTheLoopGoesOn_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Exception") << 0 << "Unable to Load DLL.";
        QTest::newRow("std::exception") << 1 << "bad scan.";
        QTest::newRow("anything else") << 2 << "Unknown exception.";
    }

    void exceptionLeavingAHandlerIsShownAndTheLoopGoesOn()
    {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        TButton button;
        // Kind 0 throws the library's Exception, 1 a std::exception and 2 an int; the rows expect
        // the message or what() with a '.' added, and 'Unknown exception.' for anything else.
        button.OnClick = [kind](TObject*) {
            if (kind == 0)
                throw Exception("Unable to Load DLL");
            if (kind == 1)
                throw std::runtime_error("bad scan");
            throw 42;
        };
        // Click is expected to catch what the handler throws and show it, rather than let it leave
        // Click.
        const Seen seen = Observe([&] { button.Click(); });
        QVERIFY(seen.appeared);
        QCOMPARE(seen.message, shown);

        bool ranAgain = false;
        // A second click with a new handler must still run and pass the button as sender, which
        // shows the failure above left the button and the event loop working.
        button.OnClick = [&](TObject* sender) { ranAgain = sender == &button; };
        button.Click();
        QVERIFY(ranAgain);
    }
};

HARNESS_QTEST_MAIN(TestDialogs)
#include "TestDialogs.moc"
