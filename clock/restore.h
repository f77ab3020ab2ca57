#pragma once

#include "platform/launch.h"
#include "store/datafiles.h"

// Brings back every memo and picture that recorded itself in the last run: backups first, then
// one program start per list line, memos before pictures, then both lists emptied. Holds the
// data-directory lock throughout, so a window closed meanwhile lands in the fresh list. Any
// failure throws and leaves the lists as they were.
namespace tamu::clock {

void restoreAtStartup(const store::DataDir& dir, const platform::Launcher& launch);

} // namespace tamu::clock
