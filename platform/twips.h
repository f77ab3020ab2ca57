#pragma once

#include <QAnyStringView>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

// Twips: 1/1440 inch; here always 15 per device-independent pixel, whatever the screen's scale.
namespace tamu::platform {

inline constexpr int kTwipsPerPixel = 15;

constexpr double toTwips(int pixels) {
    return double(pixels) * kTwipsPerPixel;
}
// Nearest pixel; halves go away from zero.
int toPixels(double twips);
QSize toPixels(const QSizeF& twips);
QPoint toPixels(const QPointF& twips);
QRect twipsRect(double left, double top, double width, double height); // in pixels

// The monitors' geometries in twips, the primary first.
QList<QRectF> monitorsInTwips();

// Names a child widget (tests and accessibility find it by that name) and puts it at its place
// in its parent, given in twips.
template <typename W>
W* placeChild(W* widget, QAnyStringView name, double left, double top, double width,
              double height) {
    widget->setObjectName(name.toString());
    widget->setGeometry(twipsRect(left, top, width, height));
    return widget;
}

} // namespace tamu::platform
