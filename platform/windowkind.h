#pragma once

class QWidget;

// X11 window hints that Qt's flags do not give (no-ops on other platforms).
namespace tamu::platform {

// No task-bar or pager button: _NET_WM_STATE_SKIP_TASKBAR|SKIP_PAGER, set before every show.
// Nothing could bring such a window back from its icon, so it never stays minimised.
void keepOutOfTaskbar(QWidget* window);

// A sizing border without a title bar (Motif hints: decorations BORDER, functions MOVE|RESIZE).
void useBorderWithoutTitle(QWidget* window);

} // namespace tamu::platform
