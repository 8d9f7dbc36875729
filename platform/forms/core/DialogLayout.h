#pragma once
// The message dialog's measures and the places of its parts, the same for
// every backend: the backend measures the text and the caption in its
// toolkit's fonts, and places what this says.
//
// From the top: the margin, the icon (if any) and the text beside it, centred
// on each other, a gap, the OK button centred across, and the margin. The
// dialog is wide enough for the text, the button and the whole caption.

namespace forms::dialog {

// At 96 pixels per inch.
inline constexpr int kMargin = 12;
inline constexpr int kGap = 12;
inline constexpr int kButtonWidth = 75;
inline constexpr int kButtonHeight = 25;
inline constexpr int kIconSize = 32;

// Title bars hold the window's icon and up to three buttons (minimise,
// maximise, close), each about as wide as the bar is high, and pad the caption
// on both sides by about as much again: under openbox's default theme a
// caption shows whole from 108 to 110 pixels more than its own width, with a
// bar 20 pixels high.
inline constexpr int kTitleBarSquares = 6;

// The measures in the backend's pixels; iconSize is 0 for a dialog without one.
struct Metrics {
    int margin = kMargin;
    int gap = kGap;
    int buttonWidth = kButtonWidth;
    int buttonHeight = kButtonHeight;
    int iconSize = 0;
};

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// The client area's size and the parts' places in it.
struct Arrangement {
    int width = 0;
    int height = 0;
    Rect icon;  // empty without an icon
    Rect text;
    Rect ok;
    bool operator==(const Arrangement&) const = default;
};

// The height the text may take on a screen area `areaHeight` high, inside a
// frame `frameHeight` high, before it scrolls; at least a button's height.
int TextRoom(const Metrics& metrics, int areaHeight, int frameHeight);

// The client width that shows a caption `captionWidth` wide whole in a title
// bar `barHeight` high, with a frame `frameWidth` wide around the client area.
int CaptionClientWidth(int captionWidth, int barHeight, int frameWidth);

// Places the parts for a text of the given size and a caption that needs
// `captionClientWidth`.
Arrangement Arrange(const Metrics& metrics, int textWidth, int textHeight, int captionClientWidth);

}  // namespace forms::dialog
