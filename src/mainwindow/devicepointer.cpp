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
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const uint8_t kind = event->response_type & 0x7f;
        bool motion = kind == XCB_MOTION_NOTIFY;
        // XInput 2 motion (XI_Motion = 6) comes as a generic event of that extension.
        if (kind == XCB_GE_GENERIC && xinput_ != 0) {
            const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            motion = ge->extension == xinput_ && ge->event_type == 6;
        }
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
