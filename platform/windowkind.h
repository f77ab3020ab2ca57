#pragma once

#include <QMargins>

class QWidget;

// X11 window hints that Qt's flags do not give (no-ops on other platforms).
namespace tamu::platform {

// No task-bar or pager button: _NET_WM_STATE_SKIP_TASKBAR|SKIP_PAGER, set before every show.
// Nothing could bring such a window back from its icon, so it never stays minimised.
void keepOutOfTaskbar(QWidget* window);

// A title bar whose only button is the close button: no minimise, no maximise. The Motif hints
// (through Qt's flags) ask it of mutter and xfwm4; openbox needs the toolbar type for it.
void offerCloseOnly(QWidget* window);

// A sizing border without a title bar (Motif hints: decorations BORDER, functions MOVE|RESIZE).
void useBorderWithoutTitle(QWidget* window);

// For a window of useBorderWithoutTitle not shown yet, with the frame the window manager says
// it will draw: a frame with a title bar means a manager that has no frame of a border alone,
// and the window asks for no decorations at all instead. Returns the frame it will have.
QMargins settleBorderWithoutTitle(QWidget* window, QMargins answered);

// The window asks for no decorations: every window manager leaves it without a frame.
bool asksNoDecorations(const QWidget* window);

} // namespace tamu::platform
