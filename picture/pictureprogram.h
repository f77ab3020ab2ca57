#pragma once

// The picture program once its signals are held and its command line answered: what main()
// runs, and what a child of the start server runs in its place (server/).
namespace tamu::picture {

// Takes the start-up channel and the hand-off, shows the picture and runs it; returns the exit
// code.
int runPictureProgram(int argc, char* argv[]);

} // namespace tamu::picture
