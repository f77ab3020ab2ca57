// The child that the platform tests start. TAMU_TEST_MODE says how it behaves; it writes what
// it saw into files in TAMU_TEST_REPORT (a directory) so the test can check it.
#include "platform/launch.h"
#include "platform/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstdlib>
#include <unistd.h>

namespace {

void note(const QString& name, const QByteArray& content) {
    QFile f(qEnvironmentVariable("TAMU_TEST_REPORT") + QLatin1Char('/') + name);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
}

} // namespace

int main() {
    tamu::platform::takeStartupChannel();
    const QByteArray mode = qgetenv("TAMU_TEST_MODE");
    if (!qEnvironmentVariable("TAMU_TEST_REPORT").isEmpty()) {
        note(QStringLiteral("cwd"), QDir::currentPath().toUtf8());
        note(QStringLiteral("pid"), QByteArray::number(getpid()));
        note(QStringLiteral("ppid"), QByteArray::number(getppid()));
        note(QStringLiteral("channel-in-env"), qgetenv("TAMU_STARTUP_FD"));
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
        QProcess::startDetached(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        return 0;
    } else if (mode == "never") {
        QThread::sleep(30);
    } else if (mode.startsWith("claim:")) {
        // Exit status 0: claimed; 1: another process holds it.
        const QString name = QString::fromUtf8(mode.mid(6));
        if (!tamu::platform::claimSingleInstance(name))
            return 1;
        if (qEnvironmentVariableIsSet("TAMU_TEST_SPAWN"))
            QProcess::startDetached(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        if (qEnvironmentVariableIsSet("TAMU_TEST_HOLD")) {
            write(STDOUT_FILENO, "held\n", 5);
            QThread::sleep(30);
        }
    }
    return 0;
}
