#include "memotext.h"
#include "memowindow.h"

#include "platform/app.h"
#include "platform/commandline.h"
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

using namespace tamu;

namespace {

struct HandedOver {
    store::DataDir dir;
    std::optional<store::MemoHandoff> handoff; // nothing: a new memo
    std::optional<store::Journal> journal;     // a restored memo's, taken over
    bool shownElsewhere = false;
    qint16 color = 1;
};

HandedOver readHandedOver() {
    HandedOver start{store::DataDir::current(), {}, {}, false, 1};
    // The journal the starting clock named is this memo's, whatever the transfer files hold by
    // now (a clock killed after the start leaves them to the next one).
    const QString journal = store::takeStarterJournal();
    if (journal.isEmpty())
        start.handoff = store::takeMemoHandoff(start.dir);
    if (!journal.isEmpty()) {
        if (store::isMemoJournal(journal))
            start.journal = store::Journal::takeOver(start.dir, journal);
        // Owned by a living memo, or recorded in the list since: showing it would double it.
        start.shownElsewhere = !start.journal;
        // The journal taken over is the truth: a hand-off read while the clock was already
        // writing the next one cannot pair one memo's journal with another's text.
        if (start.journal)
            start.handoff = store::memoHandoffFrom(start.journal->read());
    }
    start.color = store::readMemoColor(start.dir.file(store::files::Settings));
    return start;
}

} // namespace

int main(int argc, char* argv[]) {
    platform::holdSessionSignals();
    platform::handleCommandLine(argc, argv, QStringLiteral("Tamunote"));
    platform::takeStartupChannel();
    platform::prepareProcess();
    // The clock waits for these reads before it writes the next hand-off, so they come before
    // the display connection and the fonts; a failure is reported once a message box can show.
    std::optional<HandedOver> start;
    std::exception_ptr failure;
    try {
        start = readHandedOver();
    } catch (...) {
        failure = std::current_exception();
    }
    platform::signalStartupDone();
    if (start && start->shownElsewhere) {
        std::fputs("Tamunote: this memo is open already or was saved since\n", stderr);
        return 0;
    }
    platform::startFontSetup();

    QApplication app(argc, argv);
    platform::prepareApplication();
    platform::refuseUntrustedDataDir(memo::kMemoTitle);
    return platform::runGuarded(memo::kMemoTitle, [&app, &start, &failure] {
        if (failure)
            std::rethrow_exception(failure);
        const QDate date = QDate::currentDate();
        const QTime time = QTime::currentTime();
        memo::MemoWindow window(
            start->dir,
            start->handoff
                ? memo::handedOverMemo(*start->handoff, start->color)
                : memo::newMemo(memo::memoStamp(QLocale::system(), date, time), start->color),
            std::move(start->journal));
        // A tool window's close does not end the application by itself.
        QObject::connect(&window, &memo::MemoWindow::ended, &app, &QCoreApplication::quit);
        window.showPinned();
        return QApplication::exec();
    });
}
