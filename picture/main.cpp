#include "picturewindow.h"

#include "platform/app.h"
#include "platform/commandline.h"
#include "platform/launch.h"
#include "platform/sessionend.h"
#include "platform/trustedplace.h"
#include "store/handoff.h"
#include "store/journal.h"

#include <QApplication>

#include <cstdio>

using namespace tamu;

int main(int argc, char* argv[]) {
    platform::holdSessionSignals();
    platform::handleCommandLine(argc, argv, QStringLiteral("Tamupict"));
    platform::takeStartupChannel();
    platform::prepareProcess();
    QApplication app(argc, argv);
    platform::prepareApplication();
    platform::refuseUntrustedDataDir(picture::kPictureTitle);
    return platform::runGuarded(picture::kPictureTitle, [&app] {
        const store::DataDir dir = store::DataDir::current();
        // The journal the starting clock named is this picture's (see the memo program).
        const QString name = store::takeStarterJournal();
        std::optional<store::PictureTransfer> handoff;
        if (name.isEmpty())
            handoff = store::takePictureHandoff(dir);
        std::optional<store::Journal> journal;
        if (!name.isEmpty()) {
            if (!store::isMemoJournal(name))
                journal = store::Journal::takeOver(dir, name);
            if (!journal) {
                // Owned by a living picture, or recorded since: showing it would double it.
                platform::signalStartupDone();
                std::fputs("Tamupict: this picture is open already or was saved since\n", stderr);
                return 0;
            }
            // The journal taken over is the truth (see the memo program).
            handoff = store::pictureHandoffFrom(journal->read());
        }
        if (!handoff)
            return picture::showError();
        const QPixmap pixmap = picture::loadPicture(handoff->path);
        if (pixmap.isNull())
            return picture::showError(std::move(journal));

        picture::PictureWindow window(dir, *handoff, pixmap, std::move(journal));
        // A tool window's close does not end the application by itself.
        QObject::connect(&window, &picture::PictureWindow::ended, &app, &QCoreApplication::quit);
        window.showPinned();
        platform::signalStartupDone();
        return QApplication::exec();
    });
}
