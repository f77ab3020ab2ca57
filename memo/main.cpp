/*
 * Starts the memo program: session signals are held first, then the command line is handled, then
 * the memo runs.
 */
#include "memoprogram.h"

#include "platform/commandline.h"
#include "platform/sessionend.h"

int main(int argc, char* argv[]) {
    using namespace tamu;
    platform::holdSessionSignals();
    platform::handleCommandLine(argc, argv, QStringLiteral("Tamunote"),
                                QStringLiteral(TAMU_PROGRAM_VERSION));
    return memo::runMemoProgram(argc, argv);
}
