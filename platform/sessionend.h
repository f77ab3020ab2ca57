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

// First thing in main: SIGTERM, SIGHUP and SIGINT wait (blocked) until closeOnSessionEnd has
// its handling in place, so a signal at any moment of the start still ends in a close.
void holdSessionSignals();

// For a program that ends without anything to save: the held signals take their default
// effect again (a waiting one ends the process now).
void releaseSessionSignals();

} // namespace tamu::platform
