#include "platform/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace tamu::platform;

namespace {

const QString helper = QStringLiteral(TAMU_TEST_HELPER);

// Exit status of a helper that tries to claim name: 0 claimed, 1 refused.
int claimInChild(const QString& name, const QStringList& extraEnv = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAMU_TEST_MODE"), QStringLiteral("claim:") + name);
    for (const QString& var : extraEnv)
        env.insert(var, QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(helper, {});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}

QString uniqueName(const char* what) {
    return QStringLiteral("tamutest-%1-%2").arg(QLatin1String(what)).arg(getpid());
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_cwd;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_runtime.isValid() && m_cwd.isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        QVERIFY(QDir::setCurrent(m_cwd.path()));
    }

    void secondClaimFailsWhileTheFirstHolds() {
        const QString name = uniqueName("held");
        QVERIFY(claimSingleInstance(name));
        QCOMPARE(claimInChild(name), 1);
        QVERIFY(QFile::exists(m_runtime.filePath(name + QStringLiteral(".lock"))));
        QVERIFY2(QDir(m_cwd.path()).isEmpty(), "the lock touched the current directory");
    }

    void claimSucceedsAfterTheHolderEnds() {
        const QString name = uniqueName("ended");
        QProcess holder;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAMU_TEST_MODE"), QStringLiteral("claim:") + name);
        env.insert(QStringLiteral("TAMU_TEST_HOLD"), QStringLiteral("1"));
        holder.setProcessEnvironment(env);
        holder.start(helper, {});
        QVERIFY(holder.waitForReadyRead(30000));
        QVERIFY(!claimSingleInstance(name));
        holder.kill();
        QVERIFY(holder.waitForFinished(30000));
        QVERIFY(claimSingleInstance(name));
    }

    // A process the holder started must not keep the lock after the holder has gone.
    void childrenDoNotInheritTheLock() {
        const QString name = uniqueName("spawn");
        QCOMPARE(claimInChild(name, {QStringLiteral("TAMU_TEST_SPAWN")}), 0);
        QVERIFY(claimSingleInstance(name));
    }

    void fallbackWithoutRuntimeDirectory() {
        const QString name = uniqueName("fallback");
        const QString path = QStringLiteral("/tmp/%1-%2.lock").arg(name).arg(getuid());
        QFile::remove(path);
        qunsetenv("XDG_RUNTIME_DIR");
        const bool claimed = claimSingleInstance(name);
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        QVERIFY(claimed);
        struct stat st {};
        QCOMPARE(stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QFile::remove(path);
    }

    void refusesASymlink() {
        const QString name = uniqueName("symlink");
        const QString target = m_runtime.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QFile::link(target, m_runtime.filePath(name + QStringLiteral(".lock"))));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, claimSingleInstance(name));
        QVERIFY(!QFile::exists(target));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
