#include "memoprogram.h"

#include "memotext.h"
#include "memowindow.h"

#include "platform/app.h"
#include "platform/fontsetup.h"
#include "platform/launch.h"
#include "platform/sessionend.h"
#include "platform/trustedplace.h"
#include "store/handoff.h"
#include "store/journal.h"
#include "store/records.h"

#include <QApplication>

#include <cstdio>
#include <exception>

namespace tamu::memo {

namespace {

struct HandedOver {
    store::DataDir dir;
    store::StartedItem<store::MemoHandoff> item; // no hand-off: a new memo
    qint16 color = 1;
};

HandedOver readHandedOver() {
    const store::DataDir dir = store::DataDir::current();
    store::StartedItem<store::MemoHandoff> item = store::takeStartedMemo(dir);
    const qint16 color = store::readMemoColor(dir.file(store::files::Settings));
    return {dir, std::move(item), color};
}

} // namespace

int runMemoProgram(int argc, char* argv[]) {
    platform::takeStartupChannel();
    platform::prepareProcess();
    // The clock waits for these reads before it writes the next hand-off, so they come before
    // the display connection and the fonts, after the data directory is found trustworthy; a
    // refusal or failure is reported once a message box can show.
    const QString untrusted = platform::untrustedDataDirMessage();
    std::optional<HandedOver> start;
    std::exception_ptr failure;
    try {
        if (untrusted.isEmpty())
            start = readHandedOver();
    } catch (...) {
        failure = std::current_exception();
    }
    platform::signalStartupDone();
    if (start && start->item.shownElsewhere) {
        std::fputs("Tamunote: this memo is open already or was saved since\n", stderr);
        return 0;
    }
    platform::startFontSetup();

    // With Qt's shared-memory transport every paint of the blinking cursor waits for a round
    // trip to the X server, which wakes two threads twice a second; the memo's pixels are few.
    const bool shmChosen = qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (!shmChosen)
        qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    if (!shmChosen)
        qunsetenv("QT_XCB_NO_MITSHM");
    platform::prepareApplication();
    if (!untrusted.isEmpty())
        platform::reportFatal(kMemoTitle, untrusted);
    return platform::runGuarded(kMemoTitle, [&app, &start, &failure] {
        if (failure)
            std::rethrow_exception(failure);
        const QDate date = QDate::currentDate();
        const QTime time = QTime::currentTime();
        MemoWindow window(start->dir,
                          start->item.handoff
                              ? handedOverMemo(*start->item.handoff, start->color)
                              : newMemo(memoStamp(QLocale::system(), date, time), start->color),
                          std::move(start->item.journal));
        // A tool window's close does not end the application by itself.
        QObject::connect(&window, &MemoWindow::ended, &app, &QCoreApplication::quit);
        window.showPinned();
        return QApplication::exec();
    });
}

} // namespace tamu::memo
