#include "memotext.h"
#include "memowindow.h"

#include "platform/app.h"
#include "platform/launch.h"
#include "platform/sessionend.h"
#include "platform/trustedplace.h"
#include "store/records.h"

#include <QApplication>

#include <exception>

using namespace tamu;

namespace {

struct HandedOver {
    store::DataDir dir;
    std::optional<store::MemoHandoff> handoff; // nothing: a new memo
    qint16 color = 1;
};

HandedOver readHandedOver() {
    const store::DataDir dir = store::DataDir::current();
    auto handoff = store::takeMemoHandoff(dir);
    return {dir, std::move(handoff), store::readMemoColor(dir.file(store::files::Settings))};
}

} // namespace

int main(int argc, char* argv[]) {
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
                : memo::newMemo(memo::memoStamp(QLocale::system(), date, time), start->color));
        platform::closeOnSessionEnd(&window, [keeper = window.keeper()] { keeper->save(); });
        // A tool window's close does not end the application by itself.
        QObject::connect(&window, &memo::MemoWindow::ended, &app, &QCoreApplication::quit);
        window.show();
        // Seen under openbox: a new window that skips the task bar is not given the focus.
        window.activateWindow();
        return QApplication::exec();
    });
}
