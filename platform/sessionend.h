#pragma once

#include <functional>

class QWidget;

// The ways a desktop session ends on Linux, each turned into one close of the window.
namespace tamu::platform {

// SIGTERM, SIGHUP and SIGINT and the session manager's quit close window through its normal
// close (closeEvent). When the display connection breaks, Qt ends the process at once; then
// lastChance runs from an exit handler: it must work from state kept outside the window
// system and must be a no-op when the close sequence has already run.
// The window's closeEvent must guard against running twice: a signal can follow a close that
// is already under way, and the quit of the application closes the window once more.
void closeOnSessionEnd(QWidget* window, std::function<void()> lastChance = {});

// The process ends on a failure: no lastChance runs from the exit handler any more.
void forgetLastChance();

} // namespace tamu::platform
