#include "clockwindow.h"
#include "commands.h"

#include "platform/app.h"
#include "platform/commandline.h"
#include "platform/launch.h"
#include "platform/sessionend.h"
#include "platform/singleinstance.h"
#include "platform/startclient.h"
#include "platform/trustedplace.h"
#include "store/datafiles.h"

#include <QApplication>
#include <QPointer>

#include <exception>

int main(int argc, char* argv[]) {
    using namespace tamu;
    platform::handleCommandLine(argc, argv, QStringLiteral("Tamuclock"),
                                QStringLiteral(TAMU_PROGRAM_VERSION));
    platform::takeStartupChannel();
    // A second clock ends here, before it touches the display or the data directory. A lock that
    // cannot be taken at all is reported once a message box can show.
    QString lockFailure;
    try {
        if (!platform::claimSingleInstance(QStringLiteral("Tamuclock")))
            return 0;
    } catch (const std::exception& e) {
        lockFailure = QString::fromUtf8(e.what());
    }
    platform::prepareProcess();
    // The face is tiny: sending its pixels costs less than waking up once more after every paint
    // for the shared-memory completion. The programs the clock starts keep Qt's default.
    const bool shmChosen = qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (!shmChosen)
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    if (!shmChosen)
        qunsetenv("QT_XCB_NO_MITSHM");
    platform::prepareApplication(platform::SessionRestart::InDataDirectory);
    if (!lockFailure.isEmpty())
        platform::reportFatal(clock::kClockTitle, lockFailure);
    platform::refuseUntrustedDataDir(clock::kClockTitle);
    // Loads what memos and pictures load first while the clock builds its window.
    platform::startStartServer(store::DataDir::current().placeOf(clock::kMemoProgram));
    return platform::runGuarded(clock::kClockTitle, [&app] {
        clock::ClockWindow clockWindow(store::DataDir::current());
        clockWindow.load();
        const QPointer<clock::ClockWindow> alive(&clockWindow);
        platform::closeOnSessionEnd(&clockWindow, [alive] {
            if (alive)
                alive->saveOnLostDisplay();
        });
        platform::saveOnSessionSave(&clockWindow, [&clockWindow] { clockWindow.saveForSession(); });
        clockWindow.start();
        // Whoever started the clock (the tamutoki command) may return to its terminal now.
        platform::signalStartupDone();
        return app.exec();
    });
}
