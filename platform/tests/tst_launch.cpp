#include "platform/launch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace tamu::platform;
using namespace std::chrono_literals;

namespace {

const QString helper = qEnvironmentVariable("TAMU_TEST_HELPER");

// "R", "S", "Z", ...; empty once the process is gone.
QByteArray processState(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1);
}

} // namespace

class LaunchTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_report;
    QTemporaryDir m_startDir;
    QList<qint64> m_started;

    QByteArray report(const char* name) const {
        QFile f(m_report.filePath(QString::fromLatin1(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    bool reported(const char* name) const {
        return QFile::exists(m_report.filePath(QString::fromLatin1(name)));
    }
    qint64 launch(const char* mode, std::chrono::milliseconds bound = 60s) {
        qputenv("TAMU_TEST_MODE", mode);
        qputenv("TAMU_TEST_REPORT", m_report.path().toUtf8());
        launchSibling(helper, m_startDir.path(), bound);
        const qint64 pid = report("pid").toLongLong();
        m_started.append(pid);
        return pid;
    }

private Q_SLOTS:
    void init() {
        QVERIFY(m_report.isValid() && m_startDir.isValid());
        for (const QString& f : QDir(m_report.path()).entryList(QDir::Files))
            QFile::remove(m_report.filePath(f));
    }

    void cleanup() {
        for (qint64 pid : std::as_const(m_started)) {
            if (pid > 0 && !processState(pid).isEmpty())
                kill(pid_t(pid), SIGKILL);
        }
        m_started.clear();
    }

    void returnsOnTheSignal() {
        // Every program ignores SIGPIPE; what it starts gets the default back.
        const auto previous = signal(SIGPIPE, SIG_IGN);
        launch("at-once");
        signal(SIGPIPE, previous);
        QCOMPARE(report("pipe-signal-ignored"), QByteArray("0"));
        QVERIFY(reported("signalled"));
        QCOMPARE(report("cwd"), QFileInfo(m_startDir.path()).canonicalFilePath().toUtf8());
        QCOMPARE(report("channel-in-env"), QByteArray());
        QVERIFY2(!qEnvironmentVariableIsSet("TAMU_STARTUP_FD"),
                 "the channel leaked into the parent");
    }

    // The child signals after a pause: the wait must not end before it.
    void waitsForALateSignal() {
        const qint64 pid = launch("late");
        QVERIFY2(reported("signalled"), "returned before the child signalled");
        // The child outlives its signal, ends on its own and is reaped by the launcher's waiting
        // thread, not left a zombie.
        QVERIFY(QTest::qWaitFor([&] { return reported("alive-after-signal"); }, 10000));
        QVERIFY2(QTest::qWaitFor([&] { return processState(pid).isEmpty(); }, 10000),
                 "the ended child stays a zombie");
    }

    void endOfTheChildEndsTheWait_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("exits without signalling") << QByteArray("exit-silent");
        QTest::newRow("exits leaving a grandchild") << QByteArray("grandchild-then-exit");
    }

    void endOfTheChildEndsTheWait() {
        QFETCH(QByteArray, mode);
        QElapsedTimer timer;
        timer.start();
        launch(mode.constData(), 60s);
        QVERIFY2(timer.elapsed() < 30000, "the wait ran into its bound");
        QVERIFY(!reported("signalled"));
    }

    void boundEndsTheWait() {
        QElapsedTimer timer;
        timer.start();
        const qint64 pid = launch("never", 400ms);
        QVERIFY(timer.elapsed() >= 400);
        QVERIFY(!processState(pid).isEmpty());
    }

    // In a batch the starts are made at its end, each with the environment it was asked for
    // with, and none is waited for: these children never signal.
    void batchStartsEachOnceAtItsEnd() {
        QTemporaryDir first, second;
        QElapsedTimer timer;
        timer.start();
        {
            StartBatch batch;
            qputenv("TAMU_TEST_MODE", "never");
            for (const QTemporaryDir* report : {&first, &second}) {
                qputenv("TAMU_TEST_REPORT", report->path().toUtf8());
                launchSibling(helper, m_startDir.path(), 60s);
            }
            QVERIFY(!QFile::exists(first.filePath(QStringLiteral("pid"))));
            batch.finish();
        }
        QVERIFY2(timer.elapsed() < 20000, "the batch waited for a start-up signal");
        QList<qint64> pids;
        for (const QTemporaryDir* report : {&first, &second}) {
            QFile pid(report->filePath(QStringLiteral("pid")));
            QVERIFY(QTest::qWaitFor([&] { return pid.size() > 0; }, 20000));
            QVERIFY(pid.open(QIODevice::ReadOnly));
            pids.append(pid.readAll().toLongLong());
        }
        m_started += pids;
        QVERIFY(pids.at(0) != pids.at(1));
    }

    // A child whose parent stopped waiting still signals, and lives on.
    void signalAfterTheParentGaveUp() {
        const qint64 pid = launch("late", 50ms);
        QVERIFY(!reported("signalled"));
        QVERIFY(QTest::qWaitFor([&] { return reported("alive-after-signal"); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return processState(pid).isEmpty(); }, 10000));
    }

    // With its standard streams closed the launcher's pipe would take descriptors 0 and 1,
    // which a child never accepts as its channel; the wait would then run into the bound.
    void launcherWithoutStandardStreams() {
        QProcess launcher;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAMU_TEST_MODE"), QStringLiteral("launch-without-std-streams"));
        env.insert(QStringLiteral("TAMU_TEST_REPORT"), m_report.path());
        launcher.setProcessEnvironment(env);
        launcher.start(helper, {});
        QVERIFY(launcher.waitForFinished(60000));
        const qint64 child = report("pid").toLongLong();
        m_started.append(child);
        QVERIFY2(report("launch-ms").toLongLong() < 10000, report("launch-ms").constData());
        // The child outlives the program that started it.
        QCOMPARE(processState(child).isEmpty(), false);
        QVERIFY(processState(child) != "Z");
    }

    void unusableStartDirectoryThrows_data() {
        QTest::addColumn<QString>("startDir");
        QTest::newRow("missing") << m_startDir.filePath(QStringLiteral("gone"));
        const QString file = m_startDir.filePath(QStringLiteral("file"));
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        QTest::newRow("a file") << file;
    }

    // The child changes into its start directory before the program runs: a directory it
    // cannot enter is an error of the start, and leaves no process behind.
    void unusableStartDirectoryThrows() {
        QFETCH(QString, startDir);
        qputenv("TAMU_TEST_MODE", "at-once");
        qputenv("TAMU_TEST_REPORT", m_report.path().toUtf8());
        QVERIFY_THROWS_EXCEPTION(LaunchError, launchSibling(helper, startDir, 5s));
        QVERIFY(!reported("pid"));
        QVERIFY(!qEnvironmentVariableIsSet("TAMU_STARTUP_FD"));
    }

    // Ten children that end at once: every one is reaped, none stays a zombie.
    void endedChildrenLeaveNoZombie() {
        QList<qint64> pids;
        for (int i = 0; i < 10; ++i)
            pids.append(launch("exit-silent"));
        for (qint64 pid : std::as_const(pids)) {
            QVERIFY(pid > 0);
            QVERIFY2(QTest::qWaitFor([&] { return processState(pid).isEmpty(); }, 10000),
                     qPrintable(QStringLiteral("%1 is %2")
                                    .arg(pid)
                                    .arg(QString::fromLatin1(processState(pid)))));
        }
    }

    void unstartableProgramThrows_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("missing") << m_startDir.filePath(QStringLiteral("Tamunote"));
        QTest::newRow("directory") << m_startDir.path();
        const QString plain = m_startDir.filePath(QStringLiteral("plain"));
        QFile f(plain);
        f.open(QIODevice::WriteOnly);
        f.write("not a program");
        QTest::newRow("not executable") << plain;
    }

    void unstartableProgramThrows() {
        QFETCH(QString, program);
        QVERIFY_THROWS_EXCEPTION(LaunchError, launchSibling(program, m_startDir.path(), 5s));
        QVERIFY(!qEnvironmentVariableIsSet("TAMU_STARTUP_FD"));
    }

    void directStartSignalsNothing_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("absent") << QByteArray();
        QTest::newRow("stdout") << QByteArray("1");
        QTest::newRow("not a number") << QByteArray("x7");
        QTest::newRow("closed descriptor") << QByteArray("999");
    }

    // An outside value must never make the program write into a descriptor that is not its
    // channel (here: its standard output, a pipe too).
    void directStartSignalsNothing() {
        QFETCH(QByteArray, value);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("TAMU_TEST_REPORT"));
        env.insert(QStringLiteral("TAMU_TEST_MODE"), QStringLiteral("at-once"));
        if (!value.isNull())
            env.insert(QStringLiteral("TAMU_STARTUP_FD"), QString::fromLatin1(value));
        p.setProcessEnvironment(env);
        p.start(helper, {});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(LaunchTest)
#include "tst_launch.moc"
