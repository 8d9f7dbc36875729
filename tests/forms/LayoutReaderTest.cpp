// Building forms from layout descriptions with the Qt backend: the widgets a
// description gives, and a linked layout that fails. What the reader accepts
// and rejects is tested without a toolkit in LayoutBindingTest.

#include <QPushButton>
#include <QtTest>

#include "ControlImpl.h"
#include "FormWindow.h"
#include "LayoutReader.h"
#include "ModalWatch.h"
#include "TestForm.h"
#include "forms/Forms.h"
#include "forms/StdCtrls.h"

// Its linked layout is broken.
class TBrokenForm : public TForm {
public:
    // Names the class for the reader and publishes no fields and no methods, so nothing in its
    // layout can be bound by name.
    static const forms::TPublished Published;
};
const forms::TPublished TBrokenForm::Published{"TBrokenForm", {}, {}};

namespace {

// Gets the Qt widget behind a button; the static_cast is unchecked, so it holds only while the
// backend makes each TButton a QPushButton.
QPushButton& Widget(TButton* button)
{
    return static_cast<QPushButton&>(forms::WidgetOf(*button));
}

}  // namespace

class LayoutReaderTest : public QObject {
    Q_OBJECT

private slots:
    void buildsTheFormAndBindsByName()
    {
        // btnTwo is written before btnOne so that the focus checks can tell tab order from written
        // order; #32 puts a space between the two quoted pieces of the caption, hence the title
        // '测试 window'.
        const std::string description = "object frmTest: TTestForm\n"
                                        "  Left = 5\n  Top = 6\n  Width = 300\n  Height = 120\n"
                                        "  Caption = '测试'#32'window'\n"
                                        "  Color = $00336699\n"
                                        "  Font.Height = -13\n  Font.Name = 'MS Sans Serif'\n  Font.Style = [fsBold]\n"
                                        "  object btnTwo: TButton\n"
                                        "    Left = 100\n    Top = 10\n    Width = 80\n    Height = 26\n"
                                        "    Caption = 'Two'\n    TabOrder = 1\n    OnClick = btnTwoClick\n"
                                        "  end\n"
                                        "  object btnOne: TButton\n"
                                        "    Left = 10\n    Top = 12\n    Width = 81\n    Height = 27\n"
                                        "    Caption = '调用'\n    TabOrder = 0\n    OnClick = btnOneClick\n"
                                        "  end\n"
                                        "end\n";
        TTestForm form;
        forms::ReadLayout(form, TTestForm::Published, description);

        auto& window = static_cast<forms::FormWindow&>(forms::WidgetOf(form));
        QCOMPARE(form.Name(), std::string("frmTest"));
        QCOMPARE(window.windowTitle(), QStringLiteral("测试 window"));
        QCOMPARE(window.DesignedBounds(), QRect(5, 6, 300, 120));
        // Color $00336699 holds blue in its high byte and red in its low one, so it reads back as
        // red 0x99, green 0x66, blue 0x33; a Font.Height of -13 gives a pixel size of 13.
        QCOMPARE(window.palette().color(QPalette::Window), QColor(0x99, 0x66, 0x33));
        QCOMPARE(window.font().pixelSize(), 13);
        QVERIFY(window.font().bold());

        // The reader sets the published fields by object name, so both must be set whatever order
        // the objects are written in.
        QVERIFY(form.btnOne != nullptr && form.btnTwo != nullptr);
        QCOMPARE(form.btnOne->Name(), std::string("btnOne"));
        QCOMPARE(Widget(form.btnOne).geometry(), QRect(10, 12, 81, 27));
        QCOMPARE(Widget(form.btnOne).text(), QStringLiteral("调用"));
        QCOMPARE(Widget(form.btnOne).parentWidget(), &window);
        // btnOne has no Font lines of its own, so a pixel size of 13 shows that it takes the
        // form's font.
        QCOMPARE(Widget(form.btnOne).font().pixelSize(), 13);

        // Tab order, not the order written, decides the focus.
        QCOMPARE(window.focusWidget(), &Widget(form.btnOne));
        QCOMPARE(Widget(form.btnOne).nextInFocusChain(), &Widget(form.btnTwo));

        form.btnOne->Click();
        form.btnTwo->Click();
        // btnOneClick adds 1 and btnTwoClick adds 10, so 11 means each OnClick name found a method
        // in the published table and each handler ran once.
        QCOMPARE(form.clicks, 11);
    }

    // With PixelsPerInch = 192 every expected size is the designed one halved: Width 300 and
    // Height 120 give 150 by 60, the button's Left 20 and Width 160 give 10 and 80, and
    // Font.Height -22 gives 11 pixels.
    void scalesFromTheDesignResolution()
    {
        TTestForm form;
        forms::ReadLayout(form, TTestForm::Published,
                          Description("  Height = 120\n  PixelsPerInch = 192\n  Font.Height = -22\n",
                                      "    Left = 20\n    Width = 160\n", ""));
        const auto& window = static_cast<forms::FormWindow&>(forms::WidgetOf(form));
        QCOMPARE(window.DesignedBounds().size(), QSize(150, 60));
        QCOMPARE(Widget(form.btnOne).geometry().left(), 10);
        QCOMPARE(Widget(form.btnOne).geometry().width(), 80);
        QCOMPARE(window.font().pixelSize(), 11);
    }

    void createFormBuildsFromTheLinkedLayout()
    {
        TTestForm* form = nullptr;
        // No description is passed here: CreateForm builds the form from the layout linked into
        // the program, fills in the pointer and makes the form the main form, so the caption 'Two'
        // can come only from that layout.
        Application->CreateForm(form);
        QVERIFY(form != nullptr);
        QCOMPARE(Application->MainForm(), form);
        QCOMPARE(Widget(form->btnTwo).text(), QStringLiteral("Two"));
    }

    void aBrokenLinkedLayoutLeavesNoForm()
    {
        TBrokenForm* form = nullptr;
        try {
            Application->CreateForm(form);
            QFAIL("the broken layout was accepted");
        } catch (const EReadError& e) {
            QCOMPARE(QString::fromStdString(e.Message()), QStringLiteral("Error reading TBrokenForm layout at line 3: "
                                                                         "unknown property 'Heigth' of TBrokenForm"));
        }
        // A failed read leaves the caller's pointer null rather than pointing at a part-built
        // form.
        QVERIFY(form == nullptr);
    }

    void aMainBlockThatFailsShowsTheErrorAndReturnsNonZero()
    {
        QString shown;
        int result = 0;
        // RunMainBlock is expected to catch the failure from CreateForm, show it in a message
        // dialog and return 1; accept() closes that dialog so that RunMainBlock can return.
        const auto outcome = testing_support::WithModalDialog(
            [&] {
                result = forms::RunMainBlock([] {
                    TBrokenForm* form = nullptr;
                    Application->CreateForm(form);
                });
            },
            [&](forms::MessageDialog& box) {
                shown = box.Message();
                box.accept();
            });
        QVERIFY(outcome.appeared && !outcome.timedOut);
        QVERIFY(shown.startsWith("Error reading TBrokenForm layout at line 3"));
        QCOMPARE(result, 1);
    }
};

HARNESS_QTEST_MAIN(LayoutReaderTest)
#include "LayoutReaderTest.moc"
