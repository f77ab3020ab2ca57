#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <stdexcept>

// Starting a sibling program and waiting for its start-up.
namespace tamu::platform {

// The environment variable that names the start-up channel's descriptor.
inline constexpr char kStartupChannelVariable[] = "TAMU_STARTUP_FD";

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

// The clock's start server (startserver.h), started once, beside the program memoProgram's
// link leads to; it ends when this process does. Once it is ready, launchSibling asks it first
// for a Tamunote or Tamupict of that folder and starts the program by exec when it is absent,
// not ready yet, dead, refuses or does not answer within a few seconds. TAMU_START_SERVER=0 leaves
// it off; a server program that is missing or that others could replace is not started.
void startStartServer(const QString& memoProgram);

// How the clock starts programs; tests replace it with a double.
using Launcher = std::function<void(const QString& program, const QString& startDir)>;
Launcher defaultLauncher();

} // namespace tamu::platform
