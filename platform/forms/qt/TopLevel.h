#pragma once
// Top-level windows on the desktop: their frame, their place and their title.
//
// Qt learns the frame that a window manager puts around a window only after the
// window is mapped. Sizes here are outer sizes, frame included, so the frame is
// asked for before mapping (_NET_REQUEST_FRAME_EXTENTS). Without a window
// manager, and on platforms other than X11, there is no frame.

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QPoint>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace forms {

// Creates the window's native side, makes its legacy X11 title (WM_NAME) right
// under a process codeset other than UTF-8, and returns the frame that the
// window manager will draw around it, in device-independent pixels.
QMargins PrepareTopLevel(QWidget& window);

// The top-left corner at which a frame of `outer` size is centred on the screen
// that holds `window`: (screen - outer) / 2.
QPoint CentredOnScreen(const QWidget& window, QSize outer);

// Sizes the client area so that, with `frame`, the window measures `outer`, and
// puts the frame's top-left corner at `topLeft`.
void PlaceFrame(QWidget& window, const QMargins& frame, QSize outer, QPoint topLeft);

// Reports each request of the window manager to close `window` (X11's
// WM_DELETE_WINDOW) as the event loop reads it, also while a modal dialog
// blocks the window, when Qt drops the request unseen. On platforms other than
// X11 it reports nothing.
class CloseRequestWatch : public QAbstractNativeEventFilter {
public:
    CloseRequestWatch(QWidget& window, std::function<void()> onRequest);
    ~CloseRequestWatch() override;
    CloseRequestWatch(const CloseRequestWatch&) = delete;
    CloseRequestWatch& operator=(const CloseRequestWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QWidget& window_;
    std::function<void()> onRequest_;
    std::uint32_t protocols_ = 0;     // WM_PROTOCOLS, or 0 off X11
    std::uint32_t deleteWindow_ = 0;  // WM_DELETE_WINDOW
};

}  // namespace forms
