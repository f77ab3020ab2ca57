#include "picturewindow.h"

#include "platform/app.h"
#include "platform/commandline.h"
#include "platform/launch.h"
#include "platform/sessionend.h"
#include "platform/trustedplace.h"
#include "store/journal.h"

#include <QApplication>

#include <cstdio>

using namespace tamu;

int main(int argc, char* argv[]) {
    platform::holdSessionSignals();
    platform::handleCommandLine(argc, argv, QStringLiteral("Tamupict"),
                                QStringLiteral(TAMU_PROGRAM_VERSION));
    platform::takeStartupChannel();
    platform::prepareProcess();
    QApplication app(argc, argv);
    platform::prepareApplication();
    platform::refuseUntrustedDataDir(picture::kPictureTitle);
    return platform::runGuarded(picture::kPictureTitle, [&app] {
        const store::DataDir dir = store::DataDir::current();
        store::StartedItem<store::PictureEntry> started = store::takeStartedPicture(dir);
        if (started.shownElsewhere) {
            platform::signalStartupDone();
            std::fputs("Tamupict: this picture is open already or was saved since\n", stderr);
            return 0;
        }
        if (!started.handoff)
            return picture::showError();
        const QPixmap pixmap = picture::loadPicture(started.handoff->path);
        if (pixmap.isNull())
            return picture::showError(std::move(started.journal));

        picture::PictureWindow window(dir, *started.handoff, pixmap, std::move(started.journal));
        // A tool window's close does not end the application by itself.
        QObject::connect(&window, &picture::PictureWindow::ended, &app, &QCoreApplication::quit);
        window.showPinned();
        platform::signalStartupDone();
        return QApplication::exec();
    });
}
