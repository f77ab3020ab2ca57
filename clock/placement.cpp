/*
 * Moves a rectangle, given in twips, onto the monitors by changing its position and never its
 * size. centreOver works out a centred place and hands it to placeOnMonitors, which keeps a window
 * that already lies well and otherwise has placeOnScreen pull it into one monitor. No state is
 * kept between calls.
 */
#include "placement.h"

#include "platform/monitors.h"

#include <QRegion>

#include <cmath>

namespace tamu::clock {

namespace {

QRectF rectOf(const TwipsGeometry& w) {
    return {w.left, w.top, w.width, w.height};
}

// Whole twips, outward: a fraction of a twip past a monitor's edge is outside it.
QRect coveringRect(const QRectF& r) {
    // The corners of a QRect are inclusive, hence the - 1 below: a span from 10.2 to 20.5 becomes
    // 10 to 20.
    const int left = int(std::floor(r.left()));
    const int top = int(std::floor(r.top()));
    return QRect(QPoint(left, top),
                 QPoint(int(std::ceil(r.right())) - 1, int(std::ceil(r.bottom())) - 1));
}

bool acrossMonitorsOnly(const QRectF& window, const QList<QRectF>& monitors) {
    QRegion outside(coveringRect(window));
    int touched = 0;
    for (const QRectF& monitor : monitors) {
        if (window.intersects(monitor))
            ++touched;
        outside -= QRegion(coveringRect(monitor));
    }
    // The count matters for a window flush with the left edge of its only monitor: nothing is
    // outside, yet placeOnScreen must still move it 1 twip in.
    return touched > 1 && outside.isEmpty();
}

} // namespace

TwipsGeometry placeOnScreen(TwipsGeometry w, const QRectF& screen) {
    const auto left = float(screen.left());
    const auto top = float(screen.top());
    const auto right = float(screen.right());
    const auto bottom = float(screen.bottom());
    if (w.left < left + 1)
        w.left = left + 1;
    // Tested after the left edge, so it wins: 120 wide on a screen from 0 to 100 ends at left -20.
    if (w.left + w.width > right)
        w.left = right - w.width;
    if (w.top < top + 1)
        w.top = top + 1;
    if (w.top + w.height > bottom)
        w.top = bottom - w.height;
    return w;
}

TwipsGeometry placeOnMonitors(TwipsGeometry window, const QList<QRectF>& monitors) {
    if (monitors.isEmpty())
        return window;
    for (const QRectF& monitor : monitors) {
        if (placeOnScreen(window, monitor) == window)
            return window;
    }
    const QRectF rect = rectOf(window);
    if (acrossMonitorsOnly(rect, monitors))
        return window;
    return placeOnScreen(window, monitors[platform::nearestMonitor(rect, monitors)]);
}

TwipsGeometry centreOver(TwipsGeometry dialog, const TwipsGeometry& clock,
                         const QList<QRectF>& monitors) {
    dialog.left = clock.left + (clock.width - dialog.width) / 2;
    dialog.top = clock.top + (clock.height - dialog.height) / 2;
    return placeOnMonitors(dialog, monitors);
}

} // namespace tamu::clock
