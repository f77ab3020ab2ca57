#pragma once

#include <QString>

namespace tamu::platform {

// Claims the per-user instance lock of the named program for the rest of the process. The lock
// lives where only the user can write: XDG_RUNTIME_DIR where set (and the user's own), else
// "tamutoki" in the XDG cache directory, made 0700; never in the data directory or a folder
// shared with others. False when another process holds it. Throws std::runtime_error when the
// lock cannot be taken for any other reason (a symbolic link or a file of another user in its
// place, a folder others may write, no permission).
bool claimSingleInstance(const QString& name);

// The folder the lock lives in (XDG_RUNTIME_DIR or the private cache folder), made where
// missing. Throws std::runtime_error as claimSingleInstance does.
QString privateRuntimeFolder();

} // namespace tamu::platform
