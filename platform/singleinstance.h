#pragma once

#include <QString>

namespace tamu::platform {

// Claims the per-user instance lock of the named program (in the runtime directory, never in
// the data directory) for the rest of the process. False when another process holds it.
// Throws std::runtime_error when the lock file cannot be opened (a symbolic link or a file of
// another user in its place, no permission).
bool claimSingleInstance(const QString& name);

} // namespace tamu::platform
