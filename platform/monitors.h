#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>

#include <functional>

class QObject;

// The desktop's monitors and the windows on them. The pure functions take rectangles in any one
// unit (pixels or twips) on the virtual desktop, the monitors' and the window's alike.
namespace tamu::platform {

// Less of a window than this on a monitor, in pixels, is a strip at its edge: window managers
// leave 10 to 20 pixels of a window they keep on the screen, too little to read or to take hold
// of.
inline constexpr int kLeastShownPixels = 32;

// The monitor that holds the largest part of the window or, when none holds any part, the one
// closest to it; the first of equals. -1 without monitors.
qsizetype nearestMonitor(const QRectF& window, const QList<QRectF>& monitors);

// Whether one monitor shows at least `least` of the window in each direction (all of it where the
// window is smaller). Without monitors there is nothing to judge by, and the window counts as
// shown.
bool isShown(const QRectF& window, const QList<QRectF>& monitors, qreal least);

// Where the window's corner goes to lie fully on the monitor, moved as little as it can be; a
// window larger than the monitor keeps its top left on it (there are its title bar and the
// start of its content).
QPointF insideMonitor(const QRectF& window, const QRectF& monitor);

// The geometries of the monitors Qt knows, in device-independent pixels, the primary first.
QList<QRectF> monitorGeometries();

// Calls `changed` once after the monitors changed: one added or removed, moved or resized (the
// screen shrinking too). It runs in context's thread and not after context is gone.
void onMonitorsChanged(QObject* context, std::function<void()> changed);

} // namespace tamu::platform
