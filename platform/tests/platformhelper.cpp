// The child that the platform tests start. TAMU_TEST_MODE says how it behaves; it writes what
// it saw into files in TAMU_TEST_REPORT (a directory) so the test can check it.
#include "platform/app.h"
#include "platform/launch.h"
#include "platform/sessionend.h"
#include "platform/singleinstance.h"
#include "store/storeerror.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

void note(const QString& name, const QByteArray& content,
          QIODevice::OpenMode mode = QIODevice::WriteOnly) {
    QFile f(qEnvironmentVariable("TAMU_TEST_REPORT") + QLatin1Char('/') + name);
    if (f.open(mode))
        f.write(content);
}

// A long-lived grandchild that holds no pipe of the test runner.
void startSleeper() {
    QProcess sleeper;
    sleeper.setProgram(QStringLiteral("/bin/sleep"));
    sleeper.setArguments({QStringLiteral("30")});
    sleeper.setStandardOutputFile(QProcess::nullDevice());
    sleeper.setStandardErrorFile(QProcess::nullDevice());
    sleeper.startDetached();
}

// Kept outside the window, as the last chance may run when the window is gone.
bool g_closed = false;

// A window whose close sequence leaves one line per run in the report's "closed" file.
class SessionWindow : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override {
        g_closed = true;
        note(QStringLiteral("closed"), "close\n", QIODevice::Append);
        event->accept();
    }
};

int session(int argc, char** argv) {
    QApplication app(argc, argv);
    SessionWindow window;
    window.setWindowTitle(QStringLiteral("tamu-session-probe"));
    window.resize(200, 100);
    tamu::platform::closeOnSessionEnd(&window, [] {
        if (!g_closed)
            note(QStringLiteral("closed"), "last chance\n", QIODevice::Append);
    });
    window.show();
    QTimer::singleShot(0, &window, [] { note(QStringLiteral("ready"), {}); });
    return app.exec();
}

// Throws what TAMU_TEST_THROW names inside runGuarded; the report box is read and dismissed.
int fatal(int argc, char** argv) {
    const QByteArray what = qgetenv("TAMU_TEST_THROW");
    std::unique_ptr<QCoreApplication> app;
    if (qEnvironmentVariableIsSet("TAMU_TEST_NO_GUI"))
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    std::unique_ptr<QWidget> window;
    if (qobject_cast<QApplication*>(app.get())) {
        window = std::make_unique<QWidget>();
        tamu::platform::closeOnSessionEnd(window.get(),
                                          [] { note(QStringLiteral("closed"), "last chance\n"); });
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The words as read: without the joiners that only steer the line breaks.
        note(QStringLiteral("box"), QStringLiteral("%1|%2|%3")
                                        .arg(box->windowTitle(), box->text().remove(QChar(0x2060)))
                                        .arg(int(box->icon()))
                                        .toUtf8());
        box->accept();
    });
    poll.start(20);
    return tamu::platform::runGuarded(QStringLiteral("Tamutoki <メモ用紙>"), [&]() -> int {
        if (what == "store")
            throw tamu::store::StoreError(tamu::store::StoreError::Kind::MissingFile,
                                          QStringLiteral("/data/Tamu.dat"));
        if (what == "launch")
            throw tamu::platform::LaunchError("起動できません");
        if (what == "std")
            throw std::runtime_error("broken");
        if (what == "int")
            throw 42;
        return 0;
    });
}

} // namespace

int main(int argc, char** argv) {
    tamu::platform::takeStartupChannel();
    const QByteArray mode = qgetenv("TAMU_TEST_MODE");
    if (mode == "prepare") {
        tamu::platform::prepareProcess();
        // A write to a reader that left must fail, not end the program.
        int ends[2];
        if (pipe(ends) != 0 || close(ends[0]) != 0 || write(ends[1], "x", 1) != -1 ||
            errno != EPIPE)
            return 3;
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        write(STDOUT_FILENO, platform.constData(), size_t(platform.size()));
        return 0;
    }
    if (mode == "session")
        return session(argc, argv);
    if (mode == "fatal")
        return fatal(argc, argv);
    if (!qEnvironmentVariable("TAMU_TEST_REPORT").isEmpty()) {
        note(QStringLiteral("cwd"), QDir::currentPath().toUtf8());
        note(QStringLiteral("pid"), QByteArray::number(getpid()));
        note(QStringLiteral("ppid"), QByteArray::number(getppid()));
        note(QStringLiteral("channel-in-env"), qgetenv("TAMU_STARTUP_FD"));
        note(QStringLiteral("pipe-signal-ignored"),
             QByteArray::number(signal(SIGPIPE, SIG_DFL) == SIG_IGN));
    }
    if (mode == "at-once") {
        note(QStringLiteral("signalled"), {});
        tamu::platform::signalStartupDone();
    } else if (mode == "late") {
        QThread::msleep(300);
        note(QStringLiteral("signalled"), {});
        tamu::platform::signalStartupDone();
        tamu::platform::signalStartupDone();
        note(QStringLiteral("alive-after-signal"), {});
    } else if (mode == "exit-silent") {
        return 0;
    } else if (mode == "grandchild-then-exit") {
        startSleeper();
        return 0;
    } else if (mode == "never") {
        QThread::sleep(30);
    } else if (mode == "signal-then-stay") {
        tamu::platform::signalStartupDone();
        QThread::sleep(30);
    } else if (mode == "launch-without-std-streams") {
        // A launcher started with standard input and output closed: the pipe gets 0 and 1.
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        qputenv("TAMU_TEST_MODE", "signal-then-stay");
        QElapsedTimer timer;
        timer.start();
        tamu::platform::launchSibling(
            QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(), QDir::tempPath(),
            std::chrono::seconds(20));
        note(QStringLiteral("launch-ms"), QByteArray::number(timer.elapsed()));
    } else if (mode.startsWith("claim:")) {
        // Exit status 0: claimed; 1: another process holds it.
        const QString name = QString::fromUtf8(mode.mid(6));
        if (!tamu::platform::claimSingleInstance(name))
            return 1;
        if (qEnvironmentVariableIsSet("TAMU_TEST_SPAWN"))
            startSleeper();
        if (qEnvironmentVariableIsSet("TAMU_TEST_HOLD")) {
            write(STDOUT_FILENO, "held\n", 5);
            QThread::sleep(30);
        }
    }
    return 0;
}
