#pragma once

class QMessageBox;

namespace tamu::platform {

// Makes a message box at least as wide as the window manager's title bar needs for its caption
// and buttons: a box sized to a short text alone gets its caption cut.
void fitCaption(QMessageBox& box);

} // namespace tamu::platform
