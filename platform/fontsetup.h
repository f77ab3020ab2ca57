#pragma once

// Fontconfig reads its configuration files and caches the first time a font is asked for, a
// third of a memo's start. Started on a thread as soon as the process has signalled its
// start-up, that work overlaps the display connection and the window's map request instead
// of delaying the first frame.
namespace tamu::platform {

void startFontSetup();

// Waits for the set-up; call it before the main thread asks for its first font, or fontconfig
// loads a second configuration beside the first. Returns at once when none was started.
void finishFontSetup();

} // namespace tamu::platform
