#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace tamu::platform {

// Makes a message box at least as wide as the window manager's title bar needs for its caption
// and buttons: a box sized to a short text alone gets its caption cut.
void fitCaption(QMessageBox& box);

// A message over parent that waits for OK, kept out of the task bar as every window here is and
// wide enough for its caption; the same words go to stderr.
void warn(QWidget* parent, const QString& title, const QString& text);
void inform(QWidget* parent, const QString& title, const QString& text);

} // namespace tamu::platform
