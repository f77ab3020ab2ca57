/*
 * Runs the reset program: command line, start-up channel and process preparation come before
 * QApplication exists, application preparation and the data-directory check after it. The window
 * then runs modally inside the guard, whose lambda returns 0 for OK and Cancel alike.
 */
#include "platform/app.h"
#include "platform/commandline.h"
#include "platform/launch.h"
#include "platform/trustedplace.h"
#include "resetwindow.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    tamu::platform::handleCommandLine(argc, argv, tamu::reset::kResetTitle,
                                      QStringLiteral(TAMU_PROGRAM_VERSION));
    tamu::platform::takeStartupChannel();
    tamu::platform::prepareProcess();
    QApplication app(argc, argv);
    tamu::platform::prepareApplication();
    tamu::platform::refuseUntrustedDataDir(tamu::reset::kResetTitle);
    return tamu::platform::runGuarded(tamu::reset::kResetTitle, [] {
        tamu::reset::ResetWindow window;
        window.exec();
        return 0;
    });
}
