#include "frame.h"

#include "windowkind.h"
#include "x11.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QList>
#include <QWidget>

#include <chrono>
#include <optional>

namespace tamu::platform {

namespace {

QMargins marginsQtKnows(const QWidget* window) {
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

QMargins fromProperty(const QList<quint32>& extents) {
    // _NET_FRAME_EXTENTS is left, right, top, bottom.
    if (extents.size() != 4)
        return {};
    return {int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3])};
}

bool managerAnswersRequests() {
    const QList<quint32> supported =
        x11::property32(x11::rootWindow(), x11::atom("_NET_SUPPORTED"), XCB_ATOM_ATOM);
    return supported.contains(x11::atom("_NET_REQUEST_FRAME_EXTENTS"));
}

class FrameState;
std::optional<QPoint> readFramePlace(const QWidget* window, FrameState* state);

// What placement remembers about one window, kept as its child so that it goes with it.
class FrameState : public QObject {
    Q_OBJECT
public:
    explicit FrameState(QWidget* window);
    ~FrameState() override;

    QWidget* window() const { return static_cast<QWidget*>(parent()); }

    // Reads the frame anew once the events at hand are handled: the window manager framed,
    // moved or let go of the window.
    void frameMayHaveChanged() {
        if (m_readQueued)
            return;
        m_readQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_readQueued = false;
                readFramePlace(window(), this);
            },
            Qt::QueuedConnection);
    }

    // Takes in the place just read: what the frame's corner is, for the window as it stands.
    QPoint seen(const x11::Placement& now, QPoint corner);

    // The window manager's last answer for a window not shown yet: asking again races with the
    // window manager's own handling of the first request.
    std::optional<QMargins> answeredExtents;
    // Set while a created window waits for the window manager's frame: Qt then treats move() as
    // placing the client area, so the client goes where the frame will leave it.
    std::optional<QPoint> pendingFrameOffset;

    // The frame's corner as last read while the window was on the screen in the window
    // manager's frame: the place the user arranged. Every manager measured takes the window off
    // the screen before it frames it and before it lets go of it, and then puts it back on the
    // root window by its own rule: openbox and xfwm4 move it to the frame's corner, mutter and a
    // killed manager (the X server) leave it where it was; openbox zeroes the extents, xfwm4
    // and mutter leave them. The place stays the last framed one until the program moves the
    // window itself.
    std::optional<QPoint> framedPlace;
    bool frameLeft = false; // the window manager let go of the window after it framed it

private:
    bool m_readQueued = false;
};

// The X events of the windows placement keeps track of: each sign that a frame came, moved or
// went.
class FrameEvents : public QAbstractNativeEventFilter {
public:
    static FrameEvents& instance() {
        // Removes itself from the application when destroyed, if the application still exists.
        static FrameEvents events;
        if (!events.m_installed && qApp) {
            qApp->installNativeEventFilter(&events);
            events.m_installed = true;
        }
        return events;
    }

    void track(FrameState* state) { m_states.append(state); }
    void untrack(FrameState* state) { m_states.removeAll(state); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        xcb_window_t window = XCB_NONE;
        switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (notify->atom != x11::atom("_NET_FRAME_EXTENTS"))
                return false;
            window = notify->window;
            break;
        }
        case XCB_CONFIGURE_NOTIFY:
            window = reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window;
            break;
        case XCB_REPARENT_NOTIFY:
            window = reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window;
            break;
        case XCB_MAP_NOTIFY:
            window = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
            break;
        default:
            return false;
        }
        for (FrameState* state : std::as_const(m_states)) {
            if (state->window()->internalWinId() == window)
                state->frameMayHaveChanged();
        }
        return false;
    }

private:
    QList<FrameState*> m_states;
    bool m_installed = false;
};

FrameState::FrameState(QWidget* window)
    : QObject(window) {
    if (x11::connection())
        FrameEvents::instance().track(this);
}

FrameState::~FrameState() {
    if (x11::connection())
        FrameEvents::instance().untrack(this);
}

QPoint FrameState::seen(const x11::Placement& now, QPoint corner) {
    if (now.childOfRoot) {
        if (!framedPlace)
            return corner; // never framed: no window manager, or one that draws no frames
        frameLeft = true;
        return *framedPlace;
    }
    // A frame being made or undone.
    if (!now.viewable || now.frameExtents.isEmpty())
        return framedPlace ? *framedPlace : corner;
    frameLeft = false;
    framedPlace = corner;
    return corner;
}

// What the X server has now: the client's origin less the frame the window manager put around
// it. Qt's own frame margins arrive with the window manager's events and can lag behind them,
// so a position read from Qt alone could be a border's width off when it is saved.
std::optional<QPoint> readFramePlace(const QWidget* window, FrameState* state) {
    if (!x11::connection() || !window->internalWinId() || !window->isVisible())
        return std::nullopt;
    const std::optional<x11::Placement> now = x11::placement(xcb_window_t(window->internalWinId()));
    if (!now)
        return std::nullopt;
    // A window without decorations has no frame, whatever the property may still say.
    const QMargins frame = asksNoDecorations(window) ? QMargins() : fromProperty(now->frameExtents);
    const qreal ratio = window->devicePixelRatioF();
    const QPoint origin = now->origin - QPoint(frame.left(), frame.top());
    const QPoint corner(qRound(origin.x() / ratio), qRound(origin.y() / ratio));
    return state ? state->seen(*now, corner) : corner;
}

FrameState* frameStateOf(const QWidget* window) {
    return window->findChild<FrameState*>(QString(), Qt::FindDirectChildrenOnly);
}

FrameState& frameStateFor(QWidget* window) {
    if (auto* state = window->findChild<FrameState*>(QString(), Qt::FindDirectChildrenOnly))
        return *state;
    return *new FrameState(window);
}

// A manager that lists the request answers it, but a busy one can take over a second (seen at a
// load of 14); a window placed without the answer lands a border's width off.
QMargins awaitExtents(xcb_window_t window, xcb_atom_t property) {
    QList<quint32> extents = x11::property32(window, property, XCB_ATOM_CARDINAL);
    if (extents.isEmpty() && x11::awaitPropertyValue(window, property, std::chrono::seconds(5)))
        extents = x11::property32(window, property, XCB_ATOM_CARDINAL);
    return fromProperty(extents);
}

} // namespace

QMargins frameExtents(QWidget* window) {
    const QMargins known = marginsQtKnows(window);
    if (!known.isNull() || !x11::connection())
        return known;
    // Every window manager measured leaves such a window unframed, and some answer a request
    // for it with the frame of a titled window.
    if (asksNoDecorations(window) || !managerAnswersRequests())
        return {};
    const xcb_window_t native = x11::nativeWindow(window);
    const xcb_atom_t property = x11::atom("_NET_FRAME_EXTENTS");
    if (!window->isVisible()) {
        // The window manager computes the extents from the window's current hints: drop an
        // answer given before they changed and ask afresh. (Not once the window has been
        // shown: the window manager may be taking it, and its answer stands.)
        xcb_delete_property(x11::connection(), native, property);
        x11::sendToRoot(native, x11::atom("_NET_REQUEST_FRAME_EXTENTS"), {0, 0, 0, 0, 0});
    }
    const QMargins answered = settleBorderWithoutTitle(window, awaitExtents(native, property));
    if (asksNoDecorations(window)) {
        // The answer given for the border stays on the window (mutter never frames it, so never
        // rewrites it): ask once more for what other readers of the property see.
        xcb_delete_property(x11::connection(), native, property);
        x11::sendToRoot(native, x11::atom("_NET_REQUEST_FRAME_EXTENTS"), {0, 0, 0, 0, 0});
    }
    frameStateFor(window).answeredExtents =
        answered.isNull() ? std::nullopt : std::optional<QMargins>(answered);
    return answered;
}

QPoint framePosition(const QWidget* window) {
    FrameState* state = frameStateOf(window);
    if (const std::optional<QPoint> fromServer = readFramePlace(window, state))
        return *fromServer;
    if (marginsQtKnows(window).isNull() && state && state->pendingFrameOffset)
        return window->pos() - *state->pendingFrameOffset;
    // The X server cannot be read (the display is gone, or the window hidden): the corner read
    // last. Qt's own margins may be dirty from the last move and then count as none, which put a
    // memo a title bar lower after a lost display.
    if (state && state->framedPlace)
        return *state->framedPlace;
    return window->pos();
}

void moveFrameTo(QWidget* window, QPoint framePos) {
    // Before the native window exists Qt takes the position as the frame's, and once the frame
    // is known it does the sum itself; only a window created in between needs the extents.
    QPoint offset;
    if (window->testAttribute(Qt::WA_WState_Created) && marginsQtKnows(window).isNull() &&
        x11::connection()) {
        const std::optional<QMargins> answered = frameStateFor(window).answeredExtents;
        const QMargins m = answered ? *answered : frameExtents(window);
        offset = {m.left(), m.top()};
    }
    FrameState& state = frameStateFor(window);
    state.pendingFrameOffset = offset.isNull() ? std::nullopt : std::optional<QPoint>(offset);
    // Without its window manager the window is where the program puts it.
    if (state.frameLeft)
        state.framedPlace = framePos;
    window->move(framePos + offset);
}

} // namespace tamu::platform

#include "frame.moc"
