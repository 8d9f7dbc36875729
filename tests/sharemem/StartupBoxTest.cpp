// The box that start-up shows when the shared heap cannot be set up:
// TApplication::MessageBox, before any form exists, driven offscreen.

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "ModalWatch.h"
#include "forms/Forms.h"

// Registers the icon type with Qt so that it can fill a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(TMessageBoxIcon)

class StartupBoxTest : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs an icon with whether the box should show a picture: Stop shows one, None
    // shows none.
    void showsTheTextUnderTheGivenCaption_data()
    {
        QTest::addColumn<TMessageBoxIcon>("icon");
        QTest::addColumn<bool>("picture");
        QTest::newRow("stop") << TMessageBoxIcon::Stop << true;
        QTest::newRow("none") << TMessageBoxIcon::None << false;
    }

    // The text is shown as given: no full stop is added, unlike the exception display.
    void showsTheTextUnderTheGivenCaption()
    {
        QFETCH(TMessageBoxIcon, icon);
        QFETCH(bool, picture);
        // With no main form yet, the box is shown as it is at start-up, before any form exists.
        QVERIFY(Application->MainForm() == nullptr);
        const QString rule = QString(27, u'-') + u'\n';

        int result = 0;
        QString caption, message, copied;
        bool hasPicture = false;
        int buttons = 0;
        // The first lambda opens the box and waits in it; the second is handed the box while it is
        // open, and must close it.
        const auto outcome = testing_support::WithModalDialog(
            [&] { result = Application->MessageBox("Set-up failed: no room", "FastShareMem", icon); },
            [&](forms::MessageDialog& box) {
                caption = box.windowTitle();
                message = box.Message();
                const auto labels = box.findChildren<QLabel*>();
                hasPicture =
                    std::any_of(labels.begin(), labels.end(), [](const QLabel* l) { return !l->pixmap().isNull(); });
                buttons = int(box.findChildren<QPushButton*>().size());
                // Ctrl+C has to come before Return, because Return closes the box, and only then
                // would the clipboard be read.
                QTest::keyClick(box.windowHandle(), Qt::Key_C, Qt::ControlModifier);
                copied = QGuiApplication::clipboard()->text();
                QTest::keyClick(box.windowHandle(), Qt::Key_Return);
            });
        QVERIFY(outcome.appeared);
        QVERIFY(!outcome.timedOut);
        // The box has one button, so Return presses OK and MessageBox returns IDOK.
        QCOMPARE(result, IDOK);
        QCOMPARE(caption, QStringLiteral("FastShareMem"));
        QCOMPARE(message, QStringLiteral("Set-up failed: no room"));
        QCOMPARE(hasPicture, picture);
        QCOMPARE(buttons, 1);
        // The copied text puts a 27-dash rule around each section: the caption, the message, then
        // the button row "OK   " with its trailing spaces.
        QCOMPARE(copied, rule + "FastShareMem\n" + rule + "Set-up failed: no room\n" + rule + "OK   \n" + rule);
    }
};

HARNESS_QTEST_MAIN(StartupBoxTest)
#include "StartupBoxTest.moc"
