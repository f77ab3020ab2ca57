/*
 * Runs the picture program from the start-up channel to the event loop: it takes the started item
 * from the data folder, loads the picture it names and shows it in a window that gets the item's
 * journal. Each step that fails ends the run with an error window's exit code instead.
 */
#include "pictureprogram.h"

#include "picturewindow.h"

#include "platform/app.h"
#include "platform/launch.h"
#include "platform/sessionend.h"
#include "platform/trustedplace.h"
#include "store/journal.h"

#include <QApplication>

#include <cstdio>

namespace tamu::picture {

int runPictureProgram(int argc, char* argv[]) {
    platform::takeStartupChannel();
    platform::prepareProcess();
    QApplication app(argc, argv);
    platform::prepareApplication();
    platform::refuseUntrustedDataDir(kPictureTitle);
    return platform::runGuarded(kPictureTitle, [&app] {
        const store::DataDir dir = store::DataDir::current();
        store::StartedItem<store::PictureEntry> started = store::takeStartedPicture(dir);
        // Checked before the missing hand-off, since this is no error: start-up is reported as
        // done though no window opens, and the exit code is 0.
        if (started.shownElsewhere) {
            platform::signalStartupDone();
            std::fputs("Tamupict: this picture is open already or was saved since\n", stderr);
            return 0;
        }
        if (!started.handoff)
            return showError();
        const QPixmap pixmap = loadPicture(started.handoff->path);
        if (pixmap.isNull())
            return showError(std::move(started.journal));

        PictureWindow window(dir, *started.handoff, pixmap, std::move(started.journal));
        // A tool window's close does not end the application by itself.
        QObject::connect(&window, &PictureWindow::ended, &app, &QCoreApplication::quit);
        window.showPinned();
        platform::signalStartupDone();
        return QApplication::exec();
    });
}

} // namespace tamu::picture
