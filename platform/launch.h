#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <vector>

// Starting a sibling program and waiting for its start-up.
namespace tamu::platform {

class LaunchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starts program (a full path) with no arguments and startDir as its current directory; the
// child outlives the caller and never becomes a zombie. Returns once the child has signalled
// signalStartupDone(), has ended, or bound has passed. Throws LaunchError when the program
// cannot be started.
void launchSibling(const QString& program, const QString& startDir,
                   std::chrono::milliseconds bound = std::chrono::seconds(20));

// Child side, first thing in main(): takes the start-up channel out of the environment, so
// that no program this one starts inherits it.
void takeStartupChannel();

// Child side: tells the parent that everything handed over has been read. Does nothing when
// the process was not started by launchSibling; the second call does nothing either.
void signalStartupDone();

// While one lives, launchSibling sends its request to the start server (even one still loading)
// and returns at once; the batch's end takes each answer in turn, tells the child to go or
// starts the program by exec, and waits for no start-up signal (32 at most wait at a time). For
// programs that read nothing handed over after their start: each is named its journal file. The
// clock's start server is startclient.h.
struct PendingStart;
class StartBatch {
public:
    StartBatch();
    ~StartBatch(); // finish(), a failure logged
    StartBatch(const StartBatch&) = delete;
    StartBatch& operator=(const StartBatch&) = delete;

    // Every start asked for is made; then throws LaunchError for the first that could not be.
    void finish();

private:
    std::vector<PendingStart> m_pending;
};

// How the clock starts programs; tests replace it with a double.
using Launcher = std::function<void(const QString& program, const QString& startDir)>;
Launcher defaultLauncher();

} // namespace tamu::platform
