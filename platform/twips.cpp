/*
 * Converts between twips and pixels at the fixed ratio; the size, point and rectangle forms round
 * through the double overload.
 */
#include "twips.h"

#include "monitors.h"

#include <cmath>

namespace tamu::platform {

int toPixels(double twips) {
    return int(std::lround(twips / kTwipsPerPixel));
}

QSize toPixels(const QSizeF& twips) {
    return {toPixels(twips.width()), toPixels(twips.height())};
}

QPoint toPixels(const QPointF& twips) {
    return {toPixels(twips.x()), toPixels(twips.y())};
}

// Each number is rounded by itself, so edges can differ from rounded sums: left 22 and width 22
// give 1 + 1 = 2, while 44 twips give 3.
QRect twipsRect(double left, double top, double width, double height) {
    return {toPixels(left), toPixels(top), toPixels(width), toPixels(height)};
}

QList<QRectF> monitorsInTwips() {
    QList<QRectF> monitors = monitorGeometries();
    for (QRectF& m : monitors)
        m = {m.x() * kTwipsPerPixel, m.y() * kTwipsPerPixel, m.width() * kTwipsPerPixel,
             m.height() * kTwipsPerPixel};
    return monitors;
}

} // namespace tamu::platform
