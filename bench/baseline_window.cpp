// The reference for the harness's start-up: the least a Qt 6 Widgets program
// does to show a window of the harness's size, 258 by 86 pixels. Closing the
// window ends it.
//
// usage: baseline_window [--captioned-buttons]
//
// With --captioned-buttons the window also gets the harness's title and its two
// buttons, with their captions, font and places, so that the cost of text and
// its fonts can be told apart from the rest of the harness's start-up.

#include <QApplication>
#include <QPushButton>
#include <QWidget>
#include <string_view>

int main(int argc, char** argv)
{
    const bool captionedButtons = argc > 1 && std::string_view(argv[1]) == "--captioned-buttons";
    QApplication app(argc, argv);
    QWidget window;
    window.resize(258, 86);
    if (captionedButtons) {
        QFont font(QStringLiteral("MS Sans Serif"));
        font.setPixelSize(11);
        window.setFont(font);
        window.setWindowTitle(QStringLiteral("动态连接库测试"));
        (new QPushButton(QStringLiteral("调用"), &window))->setGeometry(54, 15, 80, 26);
        (new QPushButton(QStringLiteral("关闭"), &window))->setGeometry(143, 16, 80, 26);
    }
    window.show();
    return QApplication::exec();
}
