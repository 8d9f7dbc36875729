/*
 * Computes the message dialog's client size and part positions from text and caption sizes the
 * backend measured.
 */
#include "DialogLayout.h"

#include <algorithm>

int forms::dialog::TextRoom(const Metrics& m, int areaHeight, int frameHeight)
{
    // Example: 300 − 30 − 24 − 12 − 25 gives 209.
    return std::max(areaHeight - frameHeight - 2 * m.margin - m.gap - m.buttonHeight, m.buttonHeight);
}

int forms::dialog::CaptionClientWidth(int captionWidth, int barHeight, int frameWidth)
{
    // Example: a caption 100 wide, in a bar 20 high, with a frame 8 wide, needs 100 + 120 − 8,
    // which is 212.
    return captionWidth + kTitleBarSquares * barHeight - frameWidth;
}

forms::dialog::Arrangement forms::dialog::Arrange(const Metrics& m, int textWidth, int textHeight,
                                                  int captionClientWidth)
{
    // Without an icon, the text starts at the margin and the content height is the text's alone.
    const int iconWidth = m.iconSize > 0 ? m.iconSize + m.gap : 0;
    const int contentHeight = std::max(textHeight, m.iconSize);
    Arrangement a;
    a.width = std::max(std::max(iconWidth + textWidth, m.buttonWidth) + 2 * m.margin, captionClientWidth);
    const int buttonTop = m.margin + contentHeight + m.gap;
    a.height = buttonTop + m.buttonHeight + m.margin;
    if (m.iconSize > 0)
        a.icon = {m.margin, m.margin, m.iconSize, m.iconSize};
    a.text = {m.margin + iconWidth, m.margin + (contentHeight - textHeight) / 2, textWidth, textHeight};
    a.ok = {(a.width - m.buttonWidth) / 2, buttonTop, m.buttonWidth, m.buttonHeight};
    return a;
}
