#include "frame.h"

#include "windowkind.h"
#include "x11.h"

#include <QThread>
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

// A manager that lists the request answers it, but a busy one can take over a second (seen at a
// load of 14); a window placed without the answer lands a border's width off.
QMargins awaitExtents(xcb_window_t window, xcb_atom_t property) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(5);
    for (;;) {
        const QList<quint32> extents = x11::property32(window, property, XCB_ATOM_CARDINAL);
        if (!extents.isEmpty() || steady_clock::now() >= deadline)
            return fromProperty(extents);
        QThread::msleep(2);
    }
}

// What placement remembers about one window, kept as its child so that it goes with it.
class FrameState : public QObject {
    Q_OBJECT
public:
    explicit FrameState(QWidget* window)
        : QObject(window) {}

    // The window manager's last answer for a window not shown yet: asking again races with the
    // window manager's own handling of the first request.
    std::optional<QMargins> answeredExtents;
    // Set while a created window waits for the window manager's frame: Qt then treats move() as
    // placing the client area, so the client goes where the frame will leave it.
    std::optional<QPoint> pendingFrameOffset;
};

const FrameState* frameStateOf(const QWidget* window) {
    return window->findChild<const FrameState*>(QString(), Qt::FindDirectChildrenOnly);
}

FrameState& frameStateFor(QWidget* window) {
    if (auto* state = window->findChild<FrameState*>(QString(), Qt::FindDirectChildrenOnly))
        return *state;
    return *new FrameState(window);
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

// What the X server has now: the client's origin less the frame the window manager put around
// it. Qt's own frame margins arrive with the window manager's events and can lag behind them,
// so a position read from Qt alone could be a border's width off when it is saved.
namespace {

std::optional<QPoint> framePositionFromServer(const QWidget* window) {
    if (!x11::connection() || !window->internalWinId() || !window->isVisible())
        return std::nullopt;
    const auto native = xcb_window_t(window->internalWinId());
    const std::optional<QPoint> origin = x11::rootOrigin(native);
    if (!origin)
        return std::nullopt;
    // A window without decorations has no frame, whatever the property may still say.
    const QMargins frame = asksNoDecorations(window)
                               ? QMargins()
                               : fromProperty(x11::property32(
                                     native, x11::atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL));
    const qreal ratio = window->devicePixelRatioF();
    const QPoint corner = *origin - QPoint(frame.left(), frame.top());
    return QPoint(qRound(corner.x() / ratio), qRound(corner.y() / ratio));
}

} // namespace

QPoint framePosition(const QWidget* window) {
    if (const std::optional<QPoint> fromServer = framePositionFromServer(window))
        return *fromServer;
    if (marginsQtKnows(window).isNull()) {
        const FrameState* state = frameStateOf(window);
        if (state && state->pendingFrameOffset)
            return window->pos() - *state->pendingFrameOffset;
    }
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
    frameStateFor(window).pendingFrameOffset =
        offset.isNull() ? std::nullopt : std::optional<QPoint>(offset);
    window->move(framePos + offset);
}

} // namespace tamu::platform

#include "frame.moc"
