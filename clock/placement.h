#pragma once

#include <QList>
#include <QRectF>

// Keeping the clock's windows on the screen. All values are twips in single precision, outer
// geometry (frame included), relative to the top-left corner of the desktop that the monitors
// make up together.
namespace tamu::clock {

struct TwipsGeometry {
    float left = 0;
    float top = 0;
    float width = 0;
    float height = 0;

    friend bool operator==(const TwipsGeometry&, const TwipsGeometry&) = default;
};

// Pulls a window that sticks out of the screen (one monitor) back in; the right and bottom edges
// win over the left and top, and the lowest place is 1 twip inside the screen. Width and height
// never change.
TwipsGeometry placeOnScreen(TwipsGeometry window, const QRectF& screen);

// The same on several monitors: a window that one monitor holds as placeOnScreen wants it, or
// that lies across monitors with no part outside them, stays; any other is pulled into the
// nearest monitor by placeOnScreen. On one monitor at the origin this is placeOnScreen itself.
TwipsGeometry placeOnMonitors(TwipsGeometry window, const QList<QRectF>& monitors);

// The dialog over the middle of the clock window, then placeOnMonitors.
TwipsGeometry centreOver(TwipsGeometry dialog, const TwipsGeometry& clock,
                         const QList<QRectF>& monitors);

} // namespace tamu::clock
