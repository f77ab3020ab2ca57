#pragma once

#include <functional>

class QWidget;

// The ways a desktop session ends on Linux, each turned into one close of the window.
namespace tamu::platform {

// SIGTERM, SIGHUP and SIGINT and the session manager's quit close window through its normal
// close (closeEvent). When the display connection breaks, Qt ends the process at once; then
// lastChance runs from an exit handler: it must work from state kept outside the window
// system and must be a no-op when the close sequence has already run.
void closeOnSessionEnd(QWidget* window, std::function<void()> lastChance = {});

} // namespace tamu::platform
