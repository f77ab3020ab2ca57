#pragma once

#include <xcb/xcb.h>

#include <QByteArray>
#include <QList>
#include <QPoint>

#include <chrono>
#include <optional>

class QWidget;

// Small xcb helpers for the window hints Qt has no API for. Internal to the platform layer.
namespace tamu::platform::x11 {

// Qt's own connection, or null when the program does not run on the xcb platform.
xcb_connection_t* connection();
xcb_window_t rootWindow();
xcb_atom_t atom(const char* name);
// Sends what Qt has queued for the server now rather than when its event loop next runs.
void flush();

// The widget's native window, created if it does not exist yet.
xcb_window_t nativeWindow(QWidget* window);
bool isMapped(xcb_window_t window);

// Where the window's origin lies on the root window, in device pixels, as the server has it now.
std::optional<QPoint> rootOrigin(xcb_window_t window);

// Where a window stands as one snapshot of the server (read under a server grab, so that a
// window manager changes nothing between the reads): whether its parent is the root window (no
// window manager's frame around it), whether it is on the screen (it and every ancestor
// mapped), its origin on the root in device pixels and its _NET_FRAME_EXTENTS (empty when it
// has none).
struct Placement {
    bool childOfRoot = true;
    bool viewable = false;
    QPoint origin;
    QList<quint32> frameExtents;
};
std::optional<Placement> placement(xcb_window_t window);

// A 32-bit property of the given type; empty when the window does not have it.
QList<quint32> property32(xcb_window_t window, xcb_atom_t name, xcb_atom_t type);

// Several such properties in one round trip, in the order asked.
struct PropertyQuery {
    xcb_window_t window;
    xcb_atom_t name;
    xcb_atom_t type;
};
QList<QList<quint32>> properties32(const QList<PropertyQuery>& queries);

// Waits for a property of a window to be given a value, as the server's event on a connection
// of its own: Qt's would hand the event to Qt's loop, which must not run here. True when the
// property has a value (also one it had before the wait), false when the time ran out first.
bool awaitPropertyValue(xcb_window_t window, xcb_atom_t name, std::chrono::milliseconds bound);

// The root window's property changes and structure events, held off this connection until
// resumeRootEvents(): while many programs start at once they are the others' doing (the window
// manager's client lists, each Qt program's client messages), and every program took all of
// them. Resuming has Qt read afresh what it learns from them: the monitors, the work area and
// the window manager's features.
void pauseRootEvents();
void resumeRootEvents();

// An EWMH client message to the root window, as the window manager expects it.
void sendToRoot(xcb_window_t window, xcb_atom_t type, const quint32 (&data)[5]);

} // namespace tamu::platform::x11
