#include "memotext.h"
#include "memowindow.h"

#include "platform/app.h"
#include "platform/launch.h"
#include "platform/sessionend.h"
#include "store/records.h"

#include <QApplication>

using namespace tamu;

int main(int argc, char* argv[]) {
    platform::takeStartupChannel();
    platform::prepareProcess();
    QApplication app(argc, argv);
    platform::prepareApplication();
    return platform::runGuarded(memo::kMemoTitle, [&app] {
        const store::DataDir dir = store::DataDir::current();
        const std::optional<store::MemoHandoff> handoff = store::takeMemoHandoff(dir);
        const qint16 color = store::readMemoColor(dir.file(store::files::Settings));
        platform::signalStartupDone();

        const QDate date = QDate::currentDate();
        const QTime time = QTime::currentTime();
        memo::MemoWindow window(
            dir, handoff ? memo::handedOverMemo(*handoff, color)
                         : memo::newMemo(memo::memoStamp(QLocale::system(), date, time), color));
        platform::closeOnSessionEnd(&window, [keeper = window.keeper()] { keeper->save(); });
        // A tool window's close does not end the application by itself.
        QObject::connect(&window, &memo::MemoWindow::ended, &app, &QCoreApplication::quit);
        window.show();
        // Seen under openbox: a new window that skips the task bar is not given the focus.
        window.activateWindow();
        return QApplication::exec();
    });
}
