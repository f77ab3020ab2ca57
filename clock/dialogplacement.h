#pragma once

#include "placement.h"

#include "platform/frame.h"
#include "platform/twips.h"

#include <QWidget>

namespace tamu::clock {

// Centres a dialog that is not yet visible over the clock window and keeps it on the monitors.
// Both sizes are outer sizes: the dialog's frame is asked of the window manager before its first
// show, so the caption bar counts as it will be drawn.
inline void placeOverClock(QWidget* dialog, const QWidget* clock) {
    using platform::toTwips;
    const QMargins frame = platform::frameExtents(dialog);
    const QSize outer = dialog->size().grownBy(frame);
    const QRect clockFrame = clock->frameGeometry();
    const TwipsGeometry placed =
        centreOver({0, 0, float(toTwips(outer.width())), float(toTwips(outer.height()))},
                   {float(toTwips(clockFrame.x())), float(toTwips(clockFrame.y())),
                    float(toTwips(clockFrame.width())), float(toTwips(clockFrame.height()))},
                   platform::monitorsInTwips());
    platform::moveFrameTo(dialog, platform::toPixels(QPointF(placed.left, placed.top)));
}

} // namespace tamu::clock
