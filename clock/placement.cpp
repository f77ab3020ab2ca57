#include "placement.h"

namespace tamu::clock {

TwipsGeometry placeOnScreen(TwipsGeometry w, QSizeF screen) {
    const auto screenWidth = float(screen.width());
    const auto screenHeight = float(screen.height());
    if (w.left < 1)
        w.left = 1;
    if (w.left + w.width > screenWidth)
        w.left = screenWidth - w.width;
    if (w.top < 1)
        w.top = 1;
    if (w.top + w.height > screenHeight)
        w.top = screenHeight - w.height;
    return w;
}

TwipsGeometry centreOver(TwipsGeometry dialog, const TwipsGeometry& clock, QSizeF screen) {
    dialog.left = clock.left + (clock.width - dialog.width) / 2;
    dialog.top = clock.top + (clock.height - dialog.height) / 2;
    return placeOnScreen(dialog, screen);
}

} // namespace tamu::clock
