#include "TopLevel.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "text/AnsiText.h"

// Xlib's headers define macros such as None and Bool: they come after Qt's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

namespace {

using namespace std::chrono_literals;

// How long to wait for the window manager to say how large its frame will be.
constexpr auto kFrameAnswerTimeout = 500ms;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, FreeReply>;

enum Atom { kSupportingWmCheck, kSupported, kRequestFrameExtents, kFrameExtents, kAtomCount };

std::array<xcb_atom_t, kAtomCount> InternAtoms(xcb_connection_t* c)
{
    constexpr std::array<std::string_view, kAtomCount> names{"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED",
                                                             "_NET_REQUEST_FRAME_EXTENTS", "_NET_FRAME_EXTENTS"};
    std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
    for (std::size_t i = 0; i < names.size(); ++i)
        cookies[i] = xcb_intern_atom(c, 0, names[i].size(), names[i].data());
    std::array<xcb_atom_t, kAtomCount> atoms{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
        atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    return atoms;
}

PropertyReply GetProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                          std::uint32_t length)
{
    return PropertyReply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, length), nullptr));
}

template <class T>
std::vector<T> PropertyValues(const PropertyReply& reply)
{
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const T*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
}

// True when a live EWMH window manager answers _NET_REQUEST_FRAME_EXTENTS. The
// check window must point at itself: a manager that has exited leaves a stale
// property on the root window.
bool ManagerAnswersFrameRequests(xcb_connection_t* c, xcb_window_t root,
                                 const std::array<xcb_atom_t, kAtomCount>& atoms)
{
    const auto check =
        PropertyValues<xcb_window_t>(GetProperty(c, root, atoms[kSupportingWmCheck], XCB_ATOM_WINDOW, 1));
    if (check.empty())
        return false;
    const auto self =
        PropertyValues<xcb_window_t>(GetProperty(c, check[0], atoms[kSupportingWmCheck], XCB_ATOM_WINDOW, 1));
    if (self.empty() || self[0] != check[0])
        return false;
    const auto supported = PropertyValues<xcb_atom_t>(GetProperty(c, root, atoms[kSupported], XCB_ATOM_ATOM, 4096));
    return std::find(supported.begin(), supported.end(), atoms[kRequestFrameExtents]) != supported.end();
}

std::optional<QMargins> ReadFrameExtents(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom)
{
    const auto extents = PropertyValues<std::uint32_t>(GetProperty(c, window, atom, XCB_ATOM_CARDINAL, 4));
    if (extents.size() != 4)
        return std::nullopt;
    // _NET_FRAME_EXTENTS is left, right, top, bottom.
    return QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3]));
}

QMargins AskFrameExtents(xcb_connection_t* c, xcb_window_t root, xcb_window_t window)
{
    const auto atoms = InternAtoms(c);
    if (!ManagerAnswersFrameRequests(c, root, atoms))
        return {};

    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = window;
    request.type = atoms[kRequestFrameExtents];
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(c);

    // The answer arrives as a property on the window. Qt's own thread reads the
    // connection's events, so the property is polled instead of waited for.
    const auto deadline = std::chrono::steady_clock::now() + kFrameAnswerTimeout;
    do {
        if (auto extents = ReadFrameExtents(c, window, atoms[kFrameExtents]))
            return *extents;
        std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
}

QMargins ToDeviceIndependent(const QMargins& m, qreal ratio)
{
    const auto scale = [ratio](int v) { return int(std::lround(v / ratio)); };
    return {scale(m.left()), scale(m.top()), scale(m.right()), scale(m.bottom())};
}

bool LocaleIsUtf8()
{
    return text::IsUtf8Codeset(text::AnsiCodeset());
}

// Qt writes WM_NAME by handing its UTF-8 bytes to Xlib as if they were in the
// locale's codeset, which garbles them under any other codeset. Xlib's UTF-8
// entry point converts correctly for every locale.
void SetLegacyTitle(Display* display, xcb_window_t window, const QString& title)
{
    QByteArray utf8 = title.toUtf8();
    char* list[] = {utf8.data()};
    XTextProperty property{};
    if (Xutf8TextListToTextProperty(display, list, 1, XStdICCTextStyle, &property) < Success)
        return;
    XSetWMName(display, window, &property);
    XFree(property.value);
    XFlush(display);
}

xcb_connection_t* X11Connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || x11 == nullptr)
        return nullptr;
    return x11->connection();
}

xcb_atom_t InternAtom(xcb_connection_t* c, std::string_view name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

forms::CloseRequestWatch::CloseRequestWatch(QWidget& window, std::function<void()> onRequest)
    : window_(window), onRequest_(std::move(onRequest))
{
    xcb_connection_t* c = X11Connection();
    if (c == nullptr)
        return;
    deleteWindow_ = InternAtom(c, "WM_DELETE_WINDOW");
    if (deleteWindow_ != XCB_ATOM_NONE)
        protocols_ = InternAtom(c, "WM_PROTOCOLS");
    if (protocols_ != XCB_ATOM_NONE)
        QCoreApplication::instance()->installNativeEventFilter(this);
}

forms::CloseRequestWatch::~CloseRequestWatch()
{
    if (protocols_ != XCB_ATOM_NONE)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool forms::CloseRequestWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->format == 32 && client->type == protocols_ && client->data.data32[0] == deleteWindow_ &&
        client->window == window_.internalWinId())
        onRequest_();
    return false;  // Qt goes on with the request as it would
}

QMargins forms::PrepareTopLevel(QWidget& window)
{
    window.winId();
    // Other platforms know their frame once the native window exists. Some of
    // them, offscreen among them, answer for X11 without a display.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || x11 == nullptr || x11->display() == nullptr ||
        x11->connection() == nullptr)
        return window.windowHandle()->frameMargins();
    const auto native = static_cast<xcb_window_t>(window.winId());
    if (!LocaleIsUtf8())
        SetLegacyTitle(x11->display(), native, window.windowTitle());
    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    return ToDeviceIndependent(AskFrameExtents(c, root, native), window.devicePixelRatioF());
}

QPoint forms::CentredOnScreen(const QWidget& window, QSize outer)
{
    const QScreen* screen = window.screen() != nullptr ? window.screen() : qGuiApp->primaryScreen();
    const QRect area = screen->geometry();
    return {area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2};
}

void forms::PlaceFrame(QWidget& window, const QMargins& frame, QSize outer, QPoint topLeft)
{
    // The client area is placed, not the frame: before mapping Qt knows no
    // frame, and it asks the window manager for static gravity.
    const QSize client = outer.shrunkBy(frame).expandedTo(QSize(1, 1));
    window.setGeometry(QRect(topLeft + QPoint(frame.left(), frame.top()), client));
}
