/*
 * Starts the picture program: signals are held first, then the command line is answered, before
 * runPictureProgram() does the rest.
 */
#include "pictureprogram.h"

#include "platform/commandline.h"
#include "platform/sessionend.h"

int main(int argc, char* argv[]) {
    using namespace tamu;
    platform::holdSessionSignals();
    platform::handleCommandLine(argc, argv, QStringLiteral("Tamupict"),
                                QStringLiteral(TAMU_PROGRAM_VERSION));
    return picture::runPictureProgram(argc, argv);
}
