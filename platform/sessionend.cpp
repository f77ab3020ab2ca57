#include "sessionend.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace tamu::platform {

namespace {

struct Watched {
    QPointer<QWidget> window;
    bool closeRequested = false;
};

// Plain pointers: these must outlive every static destructor that could run before the exit
// handler does.
std::vector<Watched>* g_windows = nullptr;
std::vector<std::function<void()>>* g_lastChances = nullptr;
bool g_forgotten = false;
int g_signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

void closeWatchedWindows(bool onlyVisible) {
    for (Watched& watched : *g_windows) {
        if (watched.window && !watched.closeRequested &&
            (!onlyVisible || watched.window->isVisible())) {
            watched.closeRequested = true;
            watched.window->close();
        }
    }
}

void runLastChances() {
    // Only an exit from inside the running application is an emergency; after main() has
    // returned the close sequence has had its turn and the windows are gone.
    if (g_forgotten || !g_lastChances || !QCoreApplication::instance())
        return;
    g_forgotten = true;
    for (const auto& lastChance : *g_lastChances) {
        try {
            lastChance();
        } catch (...) {
            // Nothing can be reported any more: the display is gone.
        }
    }
}

void installSignals(QObject* context) {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        char bytes[16];
        while (read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        closeWatchedWindows(false);
    });
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN)
            continue; // started under nohup or in the background: the starter wants it ignored
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, nullptr);
    }
}

void setUp() {
    g_windows = new std::vector<Watched>;
    g_lastChances = new std::vector<std::function<void()>>;
    auto* context = new QObject(qGuiApp);
    installSignals(context);
#if QT_CONFIG(sessionmanager)
    QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, context,
                     [](QSessionManager&) { closeWatchedWindows(false); });
#endif
    // A quit that did not come through the window (the session manager's, for one) still
    // closes it; a window already closed is left alone.
    QObject::connect(qGuiApp, &QCoreApplication::aboutToQuit, context,
                     [] { closeWatchedWindows(true); });
    // Qt's xcb plugin calls exit() when the display connection breaks.
    std::atexit(runLastChances);
}

} // namespace

void closeOnSessionEnd(QWidget* window, std::function<void()> lastChance) {
    if (!g_windows)
        setUp();
    g_windows->push_back({window, false});
    if (lastChance)
        g_lastChances->push_back(std::move(lastChance));
}

void forgetLastChance() {
    g_forgotten = true;
}

} // namespace tamu::platform
