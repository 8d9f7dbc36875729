/*
 * WrappedLines wraps a plain string at a fixed width a little at a time. Each LayOutPiece call
 * lays out at most kPiece characters of the current paragraph with QTextLayout, then appends the
 * finished lines, with their running tops, to lines_ and moves next_ on. Count, Height and Width
 * therefore grow as layout proceeds. TextView owns one WrappedLines: Fit lays out only what its
 * room needs, paintEvent lays out up to the lines it shows, and a zero-interval timer runs
 * LayOutWhileIdle to finish the rest, recomputing the scroll range after each slice.
 */
#include "WrappedText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Characters laid out at a time: many lines' worth, so that the line that a
// piece's end cuts short, and that is laid out again, costs little.
constexpr qsizetype kPiece = 4096;

// How long the view lays out at a time while the event loop is idle, in ms.
constexpr qint64 kIdleSlice = 10;

// The same option breaks lines and, with NoWrap, redraws each stored line, so both agree on tab
// stops; with an 'x' 6 pixels wide, stops fall every 48 pixels.
QTextOption LineOption(const QFont& font, QTextOption::WrapMode wrap)
{
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(wrap);
    // The stops that Qt::TextExpandTabs gives a label's plain text.
    option.setTabStopDistance(8 * QFontMetricsF(font).horizontalAdvance(u'x'));
    return option;
}

}  // namespace

// emptyLineHeight_ is the font's line spacing, given to empty paragraphs and to zero-height lines
// so every line still takes vertical room.
forms::WrappedLines::WrappedLines(QString text, const QFont& font, int wrapWidth)
    : text_(std::move(text)), font_(font), option_(LineOption(font, QTextOption::WrapAtWordBoundaryOrAnywhere)),
      wrapWidth_(wrapWidth), emptyLineHeight_(QFontMetricsF(font).lineSpacing())
{}

void forms::WrappedLines::LayOutFrom(qsizetype first, int height)
{
    // Stops once line `first` exists and the lines from its top exceed `height`; e.g. first's top
    // 200, height_ 450, height 300: 250 <= 300, so another piece is laid out.
    while (!Complete() && (Count() <= first || height_ - lines_[std::size_t(first)].top <= height))
        LayOutPiece();
}

void forms::WrappedLines::LayOutPiece()
{
    if (Complete())
        return;
    // paragraphEnd_ starts at -1 and falls behind next_ only after next_ steps past a '\n', so
    // each paragraph's end is searched for once, not once per piece.
    if (paragraphEnd_ < next_) {
        paragraphEnd_ = text_.indexOf(u'\n', next_);
        if (paragraphEnd_ < 0)
            paragraphEnd_ = text_.size();
    }
    // An empty paragraph, or an empty text, gets one zero-length line; stepping past an end that
    // is the text's size makes Complete true.
    if (next_ == paragraphEnd_) {
        Add(next_, 0, emptyLineHeight_, 0);
        next_ = paragraphEnd_ + 1;
        return;
    }
    // E.g. next_ 0 and paragraphEnd_ 10000 give end 4096; a cut between a surrogate pair moves
    // back one so no character is split.
    qsizetype end = std::min(paragraphEnd_, next_ + kPiece);
    if (end < paragraphEnd_ && text_.at(end - 1).isHighSurrogate())
        --end;
    const bool cut = end < paragraphEnd_;

    QTextLayout layout(TextOf(next_, end - next_), font_);
    layout.setTextOption(option_);
    std::vector<QTextLine> made;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(wrapWidth_);
        made.push_back(line);
    }
    layout.endLayout();

    // The last line of a cut piece may end only where the piece does: it is
    // laid out again at the start of the next piece.
    const std::size_t keep = cut && made.size() > 1 ? made.size() - 1 : made.size();
    // When a cut piece made a single line it is kept, since dropping it would leave next_ where it
    // was.
    for (std::size_t i = 0; i < keep; ++i) {
        const qreal height = made[i].height() > 0 ? made[i].height() : emptyLineHeight_;
        Add(next_ + made[i].textStart(), made[i].textLength(), height, made[i].naturalTextWidth());
    }
    // A cut piece resumes where the dropped line began; e.g. next_ 0 with a dropped line at 3950
    // gives next_ 3950.
    if (!cut)
        next_ = paragraphEnd_ + 1;
    else
        next_ += keep < made.size() ? made[keep].textStart() : end - next_;
}

void forms::WrappedLines::Add(qsizetype start, qsizetype length, qreal height, qreal width)
{
    // A line's top is the height laid out before it, so tops never decrease; LayOutFrom and
    // LastTop subtract them from height_.
    lines_.push_back({start, length, height_, height});
    height_ += height;
    width_ = std::max(width_, width);
}

QString forms::WrappedLines::TextOf(qsizetype start, qsizetype length) const
{
    QString text = text_.mid(start, length);
    // The replacement is one character for one, so stored starts and lengths still index text_.
    text.replace(u'\r', u' ');
    return text;
}

int forms::WrappedLines::Height() const
{
    return int(std::ceil(height_));
}

int forms::WrappedLines::Width() const
{
    // The widest natural line width is rounded up and capped at the wrap width.
    return std::min(int(std::ceil(width_)), wrapWidth_);
}

qsizetype forms::WrappedLines::EstimatedCount() const
{
    if (Complete())
        return Count();
    if (next_ == 0)
        return 1;
    // Extrapolates lines per character read; e.g. 120 lines from 8000 of 1,000,000 characters
    // gives 15000, never less than one past the known count.
    const double perCharacter = double(Count()) / double(next_);
    return std::max(Count() + 1, qsizetype(std::ceil(perCharacter * double(text_.size()))));
}

qsizetype forms::WrappedLines::LastTop(int height) const
{
    qsizetype top = Count();
    while (top > 0 && height_ - lines_[std::size_t(top - 1)].top <= height)
        --top;
    return std::min(top, std::max<qsizetype>(Count() - 1, 0));
}

void forms::WrappedLines::Draw(QPainter& painter, qsizetype first, int height) const
{
    if (first >= Count())
        return;
    const qreal origin = lines_[std::size_t(first)].top;
    const QTextOption option = LineOption(font_, QTextOption::NoWrap);
    // Lines are shaped again one at a time, only those whose top lies within `height` of first's;
    // empty lines just leave their gap.
    for (std::size_t i = std::size_t(first); i < lines_.size() && lines_[i].top - origin < height; ++i) {
        const Line& line = lines_[i];
        if (line.length == 0)
            continue;
        QTextLayout layout(TextOf(line.start, line.length), font_);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine drawn = layout.createLine();
        drawn.setLeadingIncluded(true);
        drawn.setLineWidth(wrapWidth_);
        drawn.setPosition(QPointF(0, line.top - origin));
        layout.endLayout();
        layout.draw(&painter, QPointF());
    }
}

forms::TextView::TextView(const QString& text, const QFont& font, int wrapWidth, QWidget* parent)
    : QWidget(parent), lines_(text, font, wrapWidth)
{
    setFont(font);
    setFocusPolicy(Qt::NoFocus);
    // Interval 0 fires whenever the event loop is free; only Fit starts it.
    idle_.setInterval(0);
    connect(&idle_, &QTimer::timeout, this, [this] { LayOutWhileIdle(); });
}

QSize forms::TextView::Fit(int room)
{
    lines_.LayOutFrom(0, room);
    if (lines_.Complete() && lines_.Height() <= room) {
        idle_.stop();
        delete bar_;
        bar_ = nullptr;
        return {lines_.Width(), lines_.Height()};
    }
    if (bar_ == nullptr) {
        bar_ = new QScrollBar(Qt::Vertical, this);
        bar_->setFocusPolicy(Qt::NoFocus);
        // The scroll value counts lines, not pixels: a step moves one line.
        bar_->setSingleStep(1);
        connect(bar_, &QScrollBar::valueChanged, this, [this] { update(TextArea()); });
        bar_->show();
    }
    if (!lines_.Complete())
        idle_.start();
    return {lines_.WrapWidth() + bar_->sizeHint().width(), room};
}

QRect forms::TextView::TextArea() const
{
    return bar_ != nullptr ? rect().adjusted(0, 0, -bar_->width(), 0) : rect();
}

qsizetype forms::TextView::FirstShown() const
{
    return bar_ != nullptr ? bar_->value() : 0;
}

void forms::TextView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setClipRect(TextArea());
    painter.setPen(palette().color(QPalette::WindowText));
    const qsizetype first = FirstShown();
    // Laying out from the first shown line covers a scroll past what idle layout has reached.
    lines_.LayOutFrom(first, height());
    lines_.Draw(painter, first, height());
}

void forms::TextView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (bar_ != nullptr) {
        const int barWidth = bar_->sizeHint().width();
        bar_->setGeometry(width() - barWidth, 0, barWidth, height());
    }
    UpdateScrollRange();
}

void forms::TextView::wheelEvent(QWheelEvent* event)
{
    // Without a bar the base handler ignores the wheel, which passes it to the parent.
    if (bar_ != nullptr)
        QCoreApplication::sendEvent(bar_, event);
    else
        QWidget::wheelEvent(event);
}

void forms::TextView::LayOutWhileIdle()
{
    QElapsedTimer clock;
    clock.start();
    // Slices of kIdleSlice ms keep the event loop responsive; a piece started near the end may run
    // over.
    while (!lines_.Complete() && clock.elapsed() < kIdleSlice)
        lines_.LayOutPiece();
    if (lines_.Complete())
        idle_.stop();
    UpdateScrollRange();
}

void forms::TextView::UpdateScrollRange()
{
    if (bar_ == nullptr)
        return;
    const int visible = height();
    // At least one line per page, even for a tiny view.
    const int perPage = std::max(1, visible / std::max(1, fontMetrics().lineSpacing()));
    const qsizetype last = lines_.Complete() ? lines_.LastTop(visible)
                                             : std::max<qsizetype>(lines_.EstimatedCount() - perPage, bar_->value());
    bar_->setPageStep(perPage);
    // Clamped because QScrollBar's range is an int.
    bar_->setRange(0, int(std::min<qsizetype>(last, std::numeric_limits<int>::max())));
}
