#pragma once

// The memo program once its signals are held and its command line answered: what main() runs,
// and what a child of the start server runs in its place (server/).
namespace tamu::memo {

// Takes the start-up channel and the hand-off, shows the memo and runs it; returns the exit code.
int runMemoProgram(int argc, char* argv[]);

} // namespace tamu::memo
