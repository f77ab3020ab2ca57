/*
 * Picks a monitor for a window by rectangle arithmetic and reports when the set of screens
 * changes. The geometry functions keep no state and work on whatever rectangles they are handed,
 * so they can run without a screen. Only the last two functions ask Qt: one reads the current
 * screens, the other ties a timer to their signals, and its callback has to read the geometries
 * anew.
 */
#include "monitors.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tamu::platform {

namespace {

qreal area(const QRectF& r) {
    return r.isValid() ? r.width() * r.height() : 0;
}

// Gap between two rectangles, 0 on an axis where they overlap: 30 across and 40 down gives 50.
qreal distance(const QRectF& a, const QRectF& b) {
    const qreal dx = std::max({qreal(0), b.left() - a.right(), a.left() - b.right()});
    const qreal dy = std::max({qreal(0), b.top() - a.bottom(), a.top() - b.bottom()});
    return std::hypot(dx, dy);
}

// One axis of insideMonitor: the far edge first, so that the near one wins.
qreal inside(qreal start, qreal length, qreal monitorStart, qreal monitorLength) {
    // On a monitor from 0 to 1920, a start of 1900 with length 300 becomes 1620; with length 2500
    // it becomes -580, which the next line lifts to 0.
    start = std::min(start, monitorStart + monitorLength - length);
    return std::max(start, monitorStart);
}

} // namespace

qsizetype nearestMonitor(const QRectF& window, const QList<QRectF>& monitors) {
    qsizetype best = -1;
    qreal bestArea = 0;
    for (qsizetype i = 0; i < monitors.size(); ++i) {
        const qreal shared = area(window.intersected(monitors[i]));
        if (shared > bestArea) {
            best = i;
            bestArea = shared;
        }
    }
    if (best >= 0)
        return best;
    qreal bestDistance = 0;
    for (qsizetype i = 0; i < monitors.size(); ++i) {
        const qreal d = distance(window, monitors[i]);
        // The test of best lets the first monitor in whatever its distance, as bestDistance starts
        // at 0.
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

bool isShown(const QRectF& window, const QList<QRectF>& monitors, qreal least) {
    if (monitors.isEmpty())
        return true;
    const qreal width = std::min(least, window.width());
    const qreal height = std::min(least, window.height());
    return std::any_of(monitors.begin(), monitors.end(), [&](const QRectF& monitor) {
        const QRectF shown = window.intersected(monitor);
        // The validity test keeps a window of zero width or height from counting as shown, since
        // its bounds here are 0 too.
        return shown.isValid() && shown.width() >= width && shown.height() >= height;
    });
}

QPointF insideMonitor(const QRectF& window, const QRectF& monitor) {
    return {inside(window.left(), window.width(), monitor.left(), monitor.width()),
            inside(window.top(), window.height(), monitor.top(), monitor.height())};
}

QList<QRectF> monitorGeometries() {
    QList<QRectF> monitors;
    for (const QScreen* screen : QGuiApplication::screens())
        monitors.append(QRectF(screen->geometry()));
    return monitors;
}

void onMonitorsChanged(QObject* context, std::function<void()> changed) {
    // Qt reports one change of the desktop as several signals; the window manager moves its
    // windows meanwhile. One call, once the event loop has taken them all.
    auto* settle = new QTimer(context);
    settle->setSingleShot(true);
    settle->setInterval(0);
    QObject::connect(settle, &QTimer::timeout, context, std::move(changed));
    const auto watch = [settle](QScreen* screen) {
        // Starting a running timer restarts it, so a burst of signals ends in one timeout. With
        // settle as the receiver, these connections end when context deletes it.
        QObject::connect(screen, &QScreen::geometryChanged, settle, [settle] { settle->start(); });
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, settle, [settle, watch](QScreen* s) {
        // A screen added later needs its own connection, or its later moves and resizes would go
        // unnoticed.
        watch(s);
        settle->start();
    });
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, settle,
                     [settle] { settle->start(); });
}

} // namespace tamu::platform
