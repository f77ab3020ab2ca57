#include "picturewindow.h"

#include "platform/app.h"
#include "platform/launch.h"
#include "platform/sessionend.h"
#include "platform/trustedplace.h"
#include "store/handoff.h"

#include <QApplication>

using namespace tamu;

int main(int argc, char* argv[]) {
    platform::takeStartupChannel();
    platform::prepareProcess();
    QApplication app(argc, argv);
    platform::prepareApplication();
    platform::refuseUntrustedDataDir(picture::kPictureTitle);
    return platform::runGuarded(picture::kPictureTitle, [&app] {
        const store::DataDir dir = store::DataDir::current();
        const std::optional<store::PictureTransfer> handoff = store::takePictureHandoff(dir);
        if (!handoff)
            return picture::showError();
        const QPixmap pixmap = picture::loadPicture(handoff->path);
        if (pixmap.isNull())
            return picture::showError();

        picture::PictureWindow window(dir, *handoff, pixmap);
        platform::closeOnSessionEnd(&window, [keeper = window.keeper()] { keeper->save(); });
        // A tool window's close does not end the application by itself.
        QObject::connect(&window, &picture::PictureWindow::ended, &app, &QCoreApplication::quit);
        window.show();
        // Seen under openbox: a new window that skips the task bar is not given the focus.
        window.activateWindow();
        platform::signalStartupDone();
        return QApplication::exec();
    });
}
