#pragma once

#include <QMargins>
#include <QPoint>

class QWidget;

// Window positions are saved and restored by the outer corner of the frame the window
// manager draws, so a window reopens exactly where it was.
namespace tamu::platform {

// The frame's extents around the client area; before the first show they are asked of the
// window manager (_NET_REQUEST_FRAME_EXTENTS). Zero without a window manager.
QMargins frameExtents(QWidget* window);

QPoint framePosition(const QWidget* window);
void moveFrameTo(QWidget* window, QPoint framePos);

} // namespace tamu::platform
