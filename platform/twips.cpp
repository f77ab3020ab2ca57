#include "twips.h"

#include <QGuiApplication>
#include <QScreen>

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

QRect twipsRect(double left, double top, double width, double height) {
    return {toPixels(left), toPixels(top), toPixels(width), toPixels(height)};
}

QSizeF screenSizeTwips() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QSize pixels = screen->geometry().size();
    return {toTwips(pixels.width()), toTwips(pixels.height())};
}

} // namespace tamu::platform
