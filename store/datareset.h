#pragma once

namespace tamu::store {

// Erases every memo, picture entry, open-item journal and backup of the current directory and
// writes the default settings, leaving the initial data set the clock starts from: Reset's work,
// and the first data files of a new folder. Works on bare file names, under the data-directory
// lock. A failing step throws StoreError; the steps before it stay done.
void resetDataFiles();

} // namespace tamu::store
