#pragma once

#include <QByteArray>

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Starting a program as one started from the desktop, and keeping it from becoming a zombie.
namespace tamu::platform {

// This process's environment without the start-up channel.
std::vector<std::string> environmentWithoutChannel();

// Starts argv[0] (path) in dir with the environment of strings, in a session of its own with
// default signal handling, the descriptors moved to the given numbers; returns 0 or an errno.
int spawnWith(const QByteArray& path, std::vector<char*> argv, const QByteArray& dir,
              std::vector<std::string> strings, const std::vector<std::pair<int, int>>& moves,
              pid_t* pid);

// The child stays ours, so that starting it takes one spawn and not a double fork; a thread that
// only waits for its end keeps it from becoming a zombie.
void reapWhenEnded(pid_t pid);

// Reaps the children whose thread could not start.
void reapEnded();

} // namespace tamu::platform
