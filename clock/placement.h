#pragma once

#include <QSizeF>

// Keeping the clock's windows on the screen. All values are twips in single precision, outer
// geometry (frame included), relative to the screen's top-left corner.
namespace tamu::clock {

struct TwipsGeometry {
    float left = 0;
    float top = 0;
    float width = 0;
    float height = 0;

    friend bool operator==(const TwipsGeometry&, const TwipsGeometry&) = default;
};

// Pulls a window that sticks out back in; the right and bottom edges win over the left and top,
// and the lowest place is 1 twip. Width and height never change.
TwipsGeometry placeOnScreen(TwipsGeometry window, QSizeF screen);

// The dialog over the middle of the clock window, then placeOnScreen.
TwipsGeometry centreOver(TwipsGeometry dialog, const TwipsGeometry& clock, QSizeF screen);

} // namespace tamu::clock
