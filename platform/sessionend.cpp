#include "sessionend.h"

#include "store/log.h"
#include "x11.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDir>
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
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Last: ICElib defines Bool, Status, True and False as macros.
#include <X11/ICE/ICElib.h>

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
bool g_ending = false;
int g_signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

void closeWatched(Watched& watched) {
    watched.closeRequested = true;
    // A window that stayed open (its save failed and it said so) may be closed again.
    if (!watched.window->close())
        watched.closeRequested = false;
}

void closeWatchedWindows(bool onlyVisible) {
    for (Watched& watched : *g_windows) {
        if (watched.window && !watched.closeRequested &&
            (!onlyVisible || watched.window->isVisible()))
            closeWatched(watched);
    }
}

// Qt drops the window manager's close request to a window behind a modal dialog; a session
// that ends must not wait for the user to finish a dialog, so the request closes the window
// all the same, and the dialog goes with it.
class CloseBehindModal : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || !QApplication::activeModalWidget())
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* request = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (request->format != 32 || request->type != x11::atom("WM_PROTOCOLS") ||
            request->data.data32[0] != x11::atom("WM_DELETE_WINDOW"))
            return false;
        for (qsizetype i = 0; i < qsizetype(g_windows->size()); ++i) {
            const Watched& watched = g_windows->at(std::size_t(i));
            if (watched.window && watched.window->internalWinId() == request->window) {
                QMetaObject::invokeMethod(
                    watched.window,
                    [i] {
                        Watched& w = g_windows->at(std::size_t(i));
                        if (w.window && !w.closeRequested)
                            closeWatched(w);
                    },
                    Qt::QueuedConnection);
                return true;
            }
        }
        return false;
    }
};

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

// The signals a session's end or the user's kill sends.
constexpr int kSessionSignals[] = {SIGTERM, SIGHUP, SIGINT};

void installSignals(QObject* context) {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        char bytes[16];
        while (read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        g_ending = true;
        closeWatchedWindows(false);
    });
    for (int signal : kSessionSignals) {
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

sigset_t sessionSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kSessionSignals)
        sigaddset(&set, signal);
    return set;
}

void setUp() {
    g_windows = new std::vector<Watched>;
    g_lastChances = new std::vector<std::function<void()>>;
    auto* context = new QObject(qGuiApp);
    installSignals(context);
    // A quit that did not come through the window (the session manager's Die, for one) still
    // closes it; a window already closed is left alone.
    QObject::connect(qGuiApp, &QCoreApplication::aboutToQuit, context, [] {
        g_ending = true;
        closeWatchedWindows(true);
    });
    // Qt's xcb plugin calls exit() when the display connection breaks.
    std::atexit(runLastChances);
    if (x11::connection()) {
        // Removes itself from the application when destroyed, if the application still exists.
        static CloseBehindModal closeBehindModal;
        qApp->installNativeEventFilter(&closeBehindModal);
    }
    releaseSessionSignals();
}

// The descriptor of the session manager's connection once it broke; -1 while it holds.
int g_lostSessionManager = -1;

// Qt reads the session manager's connection whenever its descriptor is readable, and a socket
// whose peer left stays readable: its notifier goes out of the event loop at its next turn.
class LostSessionManagerFilter : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::SockAct || g_lostSessionManager < 0)
            return false;
        auto* notifier = qobject_cast<QSocketNotifier*>(watched);
        if (!notifier || notifier->socket() != g_lostSessionManager)
            return false;
        notifier->setEnabled(false);
        return true;
    }
};

// libICE calls this instead of exit() when a read or write on the connection fails. Qt's
// platform plugin keeps its libSM connection object and frees it at exit, so the object stays;
// the socket is shut (no half-open connection for the manager) and its descriptor, still owned
// by libICE, is not reused before that.
void onIceIoError(IceConn connection) {
    const int descriptor = IceConnectionNumber(connection);
    if (descriptor < 0 || descriptor == g_lostSessionManager)
        return;
    g_lostSessionManager = descriptor;
    shutdown(descriptor, SHUT_RDWR);
    if (QCoreApplication* app = QCoreApplication::instance();
        app && !QCoreApplication::closingDown()) {
        qCInfo(lcTamu, "The session manager has left; the session's end is now a signal or the "
                       "display's.");
        app->installEventFilter(new LostSessionManagerFilter(app));
    }
}

} // namespace

void saveOnSessionSave(QObject* context, std::function<void()> bringUpToDate) {
#if QT_CONFIG(sessionmanager)
    // A save of type Both emits both signals; each request has a session key of its own.
    auto lastKey = std::make_shared<QString>();
    const auto onRequest = [lastKey,
                            bringUpToDate = std::move(bringUpToDate)](QSessionManager& manager) {
        if (manager.sessionKey() == *lastKey)
            return;
        *lastKey = manager.sessionKey();
        bringUpToDate();
    };
    QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, context, onRequest);
    QObject::connect(qGuiApp, &QGuiApplication::saveStateRequest, context, onRequest);
#else
    Q_UNUSED(context);
    Q_UNUSED(bringUpToDate);
#endif
}

void askForRestart(SessionRestart restart) {
#if QT_CONFIG(sessionmanager)
    QGuiApplication* app = qGuiApp;
    if (!app)
        return;
    const auto onSave = [restart](QSessionManager& manager) {
        if (restart == SessionRestart::Never) {
            manager.setRestartHint(QSessionManager::RestartNever);
            return;
        }
        // Qt's command is the program as it was started (a relative "./Tamuclock" from the
        // launcher), "-session" and the key that names this save. The program goes by its
        // file's own path: Qt 6.4 sends each word of the command with its length in UTF-16
        // units, which cuts the UTF-8 of a folder name beyond ASCII short (measured), and the
        // folder comes as CurrentDirectory, a property Qt sends whole.
        manager.setRestartHint(QSessionManager::RestartIfRunning);
        QStringList command = manager.restartCommand();
        if (!command.isEmpty())
            command.first() = QCoreApplication::applicationFilePath();
        manager.setRestartCommand(command);
        manager.setManagerProperty(QStringLiteral("CurrentDirectory"), QDir::currentPath());
    };
    QObject::connect(app, &QGuiApplication::commitDataRequest, app, onSave);
    QObject::connect(app, &QGuiApplication::saveStateRequest, app, onSave);
#else
    Q_UNUSED(restart);
#endif
}

void surviveSessionManagerLoss() {
    IceSetIOErrorHandler(onIceIoError);
}

void closeOnSessionEnd(QWidget* window, std::function<void()> lastChance) {
    if (!g_windows)
        setUp();
    g_windows->push_back({window, false});
    if (lastChance)
        g_lastChances->push_back(std::move(lastChance));
}

bool sessionEnding() {
    return g_ending;
}

void forgetLastChance() {
    g_forgotten = true;
}

void holdSessionSignals() {
    const sigset_t held = sessionSignals();
    sigprocmask(SIG_BLOCK, &held, nullptr);
}

void holdOnlySessionSignals() {
    const sigset_t held = sessionSignals();
    sigprocmask(SIG_SETMASK, &held, nullptr);
}

void releaseSessionSignals() {
    const sigset_t held = sessionSignals();
    sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

} // namespace tamu::platform
