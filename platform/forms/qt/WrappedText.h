#pragma once
// Plain text word-wrapped at a fixed width, laid out a piece at a time, and the
// view that shows it in the message dialog.
//
// The text is drawn as it is, never read as markup. Lines break at word
// boundaries, and inside a word that is wider than the wrap width; '\n' starts
// a new line, '\r' shows as a space, and tabs expand to stops eight 'x' widths
// apart. Layout runs over pieces of a few thousand characters and stops as soon
// as enough lines are known, so that the first screen of a megabyte of text
// costs only the lines on it: Qt's own text classes analyse a paragraph whole
// before they lay out its first line, which takes seconds for such a text.

#include <QFont>
#include <QString>
#include <QTextOption>
#include <QTimer>
#include <QWidget>
#include <vector>

class QPainter;
class QScrollBar;

namespace forms {

class WrappedLines {
public:
    WrappedLines(QString text, const QFont& font, int wrapWidth);

    // Lays out lines until line `first` is known and the lines from it on are
    // taller than `height`, or the text ends.
    void LayOutFrom(qsizetype first, int height);
    // Lays out the next piece of the text.
    void LayOutPiece();

    bool Complete() const { return next_ > text_.size(); }
    qsizetype Count() const { return qsizetype(lines_.size()); }
    // The height and the widest line of the lines laid out so far.
    int Height() const;
    int Width() const;
    int WrapWidth() const { return wrapWidth_; }
    // An estimate of the number of lines of the whole text, exact once complete.
    qsizetype EstimatedCount() const;
    // The first line from which the rest of the text fits into `height`; only
    // meaningful once complete.
    qsizetype LastTop(int height) const;

    // Draws the lines from `first` on, with `first`'s top at the painter's
    // origin, until `height` is filled.
    void Draw(QPainter& painter, qsizetype first, int height) const;

private:
    struct Line {
        qsizetype start;
        qsizetype length;
        qreal top;
        qreal height;
    };

    QString TextOf(qsizetype start, qsizetype length) const;
    void Add(qsizetype start, qsizetype length, qreal height, qreal width);

    QString text_;
    QFont font_;
    QTextOption option_;
    int wrapWidth_;
    qreal emptyLineHeight_;
    std::vector<Line> lines_;
    qsizetype next_ = 0;           // where the next piece starts; past the end once complete
    qsizetype paragraphEnd_ = -1;  // the '\n' (or the end) that ends next_'s paragraph
    qreal height_ = 0;
    qreal width_ = 0;
};

// The dialog's text: all of it when it fits, or a view that scrolls by lines,
// with a scroll bar at its right edge or the mouse wheel, and lays out the rest
// of the text while the event loop is idle. It never takes the keyboard focus.
// The scroll bar exists only for a text that scrolls, so that the common short
// message costs one widget.
class TextView : public QWidget {
public:
    TextView(const QString& text, const QFont& font, int wrapWidth, QWidget* parent);

    // The size the text wants in at most `room` pixels of height: its own size
    // when it fits, else the wrap width and the scroll bar by `room`, scrolling.
    QSize Fit(int room);

    // The scroll bar of a text that scrolls, else null.
    QScrollBar* ScrollBar() const { return bar_; }
    // Where the lines are drawn: the view without its scroll bar.
    QRect TextArea() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void LayOutWhileIdle();
    void UpdateScrollRange();
    qsizetype FirstShown() const;

    WrappedLines lines_;
    QScrollBar* bar_ = nullptr;
    QTimer idle_;
};

}  // namespace forms
