#pragma once

#include <functional>

class QObject;
class QWidget;

// The ways a desktop session ends on Linux, each turned into one close of the window.
namespace tamu::platform {

// SIGTERM, SIGHUP and SIGINT and the session manager's Die close window through its normal
// close (closeEvent); the manager's save requests do not (saveOnSessionSave). When the display
// connection breaks, Qt ends the process at once; then lastChance runs from an exit handler: it
// must work from state kept outside the window system and must be a no-op when the close sequence
// has already run. The window's closeEvent must guard against running twice: a signal can follow a
// close that is already under way, and the quit of the application closes the window once more.
void closeOnSessionEnd(QWidget* window, std::function<void()> lastChance = {});

// Whether the session is ending: a session signal, the session manager's Die or the
// application's quit has come. A window whose save fails then ends all the same, as a log-out
// must not wait for a retry the user cannot make.
bool sessionEnding();

// The session manager's save request, a checkpoint or the save before a log-out, runs
// bringUpToDate before the program answers that it has saved; nothing closes: the log-out's
// own end is the Die that follows. Runs once per request, whatever its save type.
void saveOnSessionSave(QObject* context, std::function<void()> bringUpToDate);

// What the session manager is told, at each save, to do with the program at the next log-in.
enum class SessionRestart {
    // Memos, pictures, Reset: never restarted; the clock brings back the memos and pictures.
    Never,
    // The clock: restarted if it was running, by its program file's absolute path, in its data
    // directory (the current one), which the manager gets as CurrentDirectory.
    InDataDirectory,
};
void askForRestart(SessionRestart restart);

// After QApplication: a session manager that goes away (killed, or its connection broken) is
// taken as having left: the program goes on and still ends by the signals and a lost display.
// (libICE's default handler calls exit() then.)
void surviveSessionManagerLoss();

// The process ends on a failure: no lastChance runs from the exit handler any more.
void forgetLastChance();

// First thing in main: SIGTERM, SIGHUP and SIGINT wait (blocked) until closeOnSessionEnd has
// its handling in place, so a signal at any moment of the start still ends in a close.
void holdSessionSignals();

// A process forked with every signal blocked: leaves the session signals alone blocked, as
// holdSessionSignals() leaves a program that began with none blocked.
void holdOnlySessionSignals();

// For a program that ends without anything to save: the held signals take their default
// effect again (a waiting one ends the process now).
void releaseSessionSignals();

} // namespace tamu::platform
