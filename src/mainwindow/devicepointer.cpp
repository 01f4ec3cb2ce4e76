#include "mainwindow/devicepointer.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef KK_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace kk {

namespace {

qreal Ratio(const QWidget* widget) { return widget->window()->devicePixelRatio(); }

// Where the widget's top-left pixel lands on the native surface: the backing
// store paints at logical positions times the factor.
QPoint NativeOrigin(const QWidget* widget) {
    const QPoint logical = widget->mapTo(widget->window(), QPoint(0, 0));
    return (QPointF(logical) * Ratio(widget)).toPoint();
}

#ifdef KK_HAVE_XCB
xcb_connection_t* Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The native window of the widget's top-level window, without creating one.
xcb_window_t NativeWindow(const QWidget* widget) {
    const QWidget* top = widget->window();
    if (!top->testAttribute(Qt::WA_WState_Created) || !top->windowHandle()) return XCB_NONE;
    return static_cast<xcb_window_t>(top->windowHandle()->winId());
}

// The pointer as the last pointer event told it, relative to that event's
// window: events carry the exact device position, so a pointer move needs
// no question to the server. Forgotten when the pointer leaves or enters a
// window, where no position came with the event read here.
struct TKnownPointer {
    xcb_window_t Window = XCB_NONE;
    QPoint Position;
};
TKnownPointer gKnown;

// XInput 2 device events (XIDeviceEvent) as XCB hands them over: XCB moves
// everything after the first 32 bytes of a generic event 4 bytes on to make
// room for the full sequence number.
constexpr int kXiButtonPress = 4, kXiButtonRelease = 5, kXiMotion = 6, kXiEnter = 7, kXiLeave = 8;
constexpr std::size_t kXiEventWindow = 24, kXiEventX = 44, kXiEventY = 48;

std::int32_t Field32(const void* event, std::size_t offset) {
    std::int32_t v;
    std::memcpy(&v, static_cast<const char*>(event) + offset, sizeof v);
    return v;
}

// A fixed-point 16.16 position to the device pixel it lies in.
int Fp1616Pixel(std::int32_t v) { return static_cast<int>(std::floor(v / 65536.0)); }

// Notes the position a pointer event carries; true for a move.
bool NotePointerEvent(const xcb_generic_event_t* event, uint8_t xinput) {
    const uint8_t kind = event->response_type & 0x7f;
    switch (kind) {
        case XCB_MOTION_NOTIFY:
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
            const auto* e = reinterpret_cast<const xcb_motion_notify_event_t*>(event);
            if (e->same_screen) gKnown = {e->event, QPoint(e->event_x, e->event_y)};
            else gKnown = {};
            return kind == XCB_MOTION_NOTIFY;
        }
        case XCB_ENTER_NOTIFY:
        case XCB_LEAVE_NOTIFY:
        case XCB_CONFIGURE_NOTIFY:  // a window that moves under a still pointer sends no move
            gKnown = {};
            return false;
        case XCB_GE_GENERIC: {
            const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            if (xinput == 0 || ge->extension != xinput) return false;
            switch (ge->event_type) {
                case kXiMotion:
                case kXiButtonPress:
                case kXiButtonRelease:
                    gKnown = {static_cast<xcb_window_t>(Field32(event, kXiEventWindow)),
                              QPoint(Fp1616Pixel(Field32(event, kXiEventX)), Fp1616Pixel(Field32(event, kXiEventY)))};
                    return ge->event_type == kXiMotion;
                case kXiEnter:
                case kXiLeave: gKnown = {}; return false;
                default: return false;
            }
        }
        default: return false;
    }
}
#endif

}  // namespace

QPoint DevicePixelIn(const QWidget* widget, QPoint native) { return native - NativeOrigin(widget); }

QPoint NativeFromLogical(const QWidget* widget, QPointF local) {
    const QPointF inWindow = local + QPointF(widget->mapTo(widget->window(), QPoint(0, 0)));
    // Floor, not round: a fraction belongs to the device pixel it lies in.
    const QPointF device = inWindow * Ratio(widget);
    return QPoint(static_cast<int>(std::floor(device.x() + 1e-6)), static_cast<int>(std::floor(device.y() + 1e-6)));
}

std::optional<QPoint> NativePointer(const QWidget* widget) {
#ifdef KK_HAVE_XCB
    xcb_connection_t* c = Connection();
    if (!c) return std::nullopt;
    const xcb_window_t window = NativeWindow(widget);
    if (window == XCB_NONE) return std::nullopt;
    if (gKnown.Window == window) return gKnown.Position;
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, window), nullptr);
    if (!reply) return std::nullopt;
    std::optional<QPoint> result;
    if (reply->same_screen) result = QPoint(reply->win_x, reply->win_y);
    std::free(reply);
    return result;
#else
    (void)widget;
    return std::nullopt;
#endif
}

bool MovePointerBy(const QWidget* widget, int dx, int dy) {
#ifdef KK_HAVE_XCB
    xcb_connection_t* c = Connection();
    if (!c || NativeWindow(widget) == XCB_NONE) return false;
    xcb_warp_pointer(c, XCB_NONE, XCB_NONE, 0, 0, 0, 0, static_cast<int16_t>(dx), static_cast<int16_t>(dy));
    xcb_flush(c);
    return true;
#else
    (void)widget;
    (void)dx;
    (void)dy;
    return false;
#endif
}

// One filter for the whole application; it tells every listener.
class TMotionFilter : public QAbstractNativeEventFilter {
public:
    static TMotionFilter& Instance() {
        static TMotionFilter* filter = new TMotionFilter;  // lives as long as the application's dispatcher
        return *filter;
    }
    void Add(TNativeMotion* m) {
        if (listeners_.empty()) Install();
        listeners_.push_back(m);
    }
    void Remove(TNativeMotion* m) { listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), m), listeners_.end()); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
#ifdef KK_HAVE_XCB
        if (type != "xcb_generic_event_t") return false;
        const bool motion = NotePointerEvent(static_cast<const xcb_generic_event_t*>(message), xinput_);
        if (motion)
            for (TNativeMotion* m : listeners_) m->Notice();
#else
        (void)type;
        (void)message;
#endif
        return false;
    }

private:
    void Install() {
        if (installed_ || !qApp) return;
        installed_ = true;
#ifdef KK_HAVE_XCB
        if (xcb_connection_t* c = Connection()) {
            static const char kName[] = "XInputExtension";
            xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
                c, xcb_query_extension(c, static_cast<uint16_t>(std::strlen(kName)), kName), nullptr);
            if (reply) {
                if (reply->present) xinput_ = reply->major_opcode;
                std::free(reply);
            }
        }
#endif
        qApp->installNativeEventFilter(this);
    }
    std::vector<TNativeMotion*> listeners_;
    bool installed_ = false;
    uint8_t xinput_ = 0;
};

TNativeMotion::TNativeMotion(QObject* owner, std::function<void()> moved) : QObject(owner), moved_(std::move(moved)) {
    TMotionFilter::Instance().Add(this);
}

TNativeMotion::~TNativeMotion() { TMotionFilter::Instance().Remove(this); }

void TNativeMotion::Notice() {
    if (pending_) return;
    pending_ = true;
    // After Qt has turned the event into its own, so that a pointer that
    // crossed into a widget is already known to be there.
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        if (moved_) moved_();
    });
}

}  // namespace kk
