/*
 * Checks claimSingleInstance from two sides: directly in the test process, and through a helper
 * program started as a child. The tests look at who gets a name, when the name is free again and
 * where the lock file goes. initTestCase must point XDG_RUNTIME_DIR at a temporary folder before
 * the first claim; lockFolder changes that variable for a row and puts it back. Each test uses a
 * name of its own, so a claim still held from one does not decide another.
 */
#include "platform/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace tamu::platform;
using namespace Qt::StringLiterals;

namespace {

// Path of the helper program. If it is unset no helper can start, and claimInChild returns -1,
// which no test expects.
const QString helper = qEnvironmentVariable("TAMU_TEST_HELPER");

// Exit status of a helper that tries to claim name: 0 claimed, 1 refused.
int claimInChild(const QString& name, const QStringList& extraEnv = {}) {
    QProcess p;
    // The copy includes the XDG_RUNTIME_DIR set in initTestCase, so the child looks for its lock
    // in the same folder as this process.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAMU_TEST_MODE"), QStringLiteral("claim:") + name);
    for (const QString& var : extraEnv)
        env.insert(var, QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(helper, {});
    // A helper that did not start, crashed or ran for more than 30 s gives -1, so it cannot be
    // mistaken for a claim or a refusal.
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
    // Starts empty and becomes the current directory, so a lock file created under a relative path
    // would show up in it.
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
        // Without waiting for the helper's first output, the claim below could come before the
        // helper's own and win.
        QVERIFY(holder.waitForReadyRead(30000));
        QVERIFY(!claimSingleInstance(name));
        // kill() sends SIGKILL, so the holder gets no chance to tidy up, and a lock file it leaves
        // behind must not block the next claim. The signal only takes effect some time later,
        // hence the wait before that claim.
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

    // Where the lock goes without a usable runtime directory: a folder of the user's own in the
    // cache directory, never a shared one.
    void lockFolder_data() {
        QTest::addColumn<QString>("runtime");     // "" unset, "shared" a folder others may write
        QTest::addColumn<QString>("cacheFolder"); // the tamutoki folder there before the claim
        QTest::addColumn<bool>("taken");
        QTest::newRow("no runtime directory") << u""_s << u"missing"_s << true;
        QTest::newRow("a runtime directory others may write")
            << u"shared"_s << u"missing"_s << true;
        QTest::newRow("the folder is there") << u""_s << u"0700"_s << true;
        QTest::newRow("the folder others may write") << u""_s << u"0777"_s << false;
        QTest::newRow("the folder is a link") << u""_s << u"link"_s << false;
    }

    void lockFolder() {
        QFETCH(QString, runtime);
        QFETCH(QString, cacheFolder);
        QFETCH(bool, taken);
        // A name of its own per row: a process keeps every lock it has claimed.
        const QString name =
            uniqueName("fallback") + u'-' + QString::number(qHash(QTest::currentDataTag()));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // The cache directory itself is made too where it is missing.
        const QString cache = home.filePath(u"cache"_s);
        const QString folder = cache + u"/tamutoki"_s;
        QVERIFY(QDir().mkpath(home.filePath(u"private"_s)));
        if (cacheFolder != u"missing"_s)
            QVERIFY(QDir().mkpath(cache));
        if (cacheFolder == u"0700"_s || cacheFolder == u"0777"_s) {
            QVERIFY(QDir().mkdir(folder));
            // chmod sets the mode exactly, while mkdir is subject to the umask: 0777 under umask
            // 022 would become 0755 and the row would test something else.
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), cacheFolder.toUInt(nullptr, 8)),
                     0);
        } else if (cacheFolder == u"link"_s) {
            QVERIFY(QFile::link(home.filePath(u"private"_s), folder));
        }
        const QString shared = home.filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(shared));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0777), 0);

        if (runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(shared));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
        bool claimed = false;
        QString error;
        try {
            claimed = claimSingleInstance(name);
        } catch (const std::runtime_error& e) {
            error = QString::fromUtf8(e.what());
        }
        // The environment goes back before the checks, since a failed QVERIFY returns at once and
        // would leave the row's settings to later tests.
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        qunsetenv("XDG_CACHE_HOME");

        // Nothing may be written there, even in the row that names it as the runtime directory.
        QVERIFY(QDir(shared).isEmpty());
        if (!taken) {
            QVERIFY(!claimed);
            // The refusal must come as an exception that names the folder; a plain false would
            // leave error empty and fail here.
            QVERIFY2(error.contains(folder), qPrintable(error));
            // This is where the link of the "link" row leads: a lock file in it would mean that
            // the link was followed.
            QVERIFY(QDir(home.filePath(u"private"_s)).isEmpty());
            return;
        }
        QVERIFY2(claimed, qPrintable(error));
        struct stat st {};
        // lstat reports a link as a link, so the type checks below fail if one stands in place of
        // the folder or the lock file.
        QCOMPARE(lstat(QFile::encodeName(folder).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        QCOMPARE(lstat(QFile::encodeName(folder + u'/' + name + u".lock"_s).constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }

    void refusesASymlink() {
        const QString name = uniqueName("symlink");
        const QString target = m_runtime.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QFile::link(target, m_runtime.filePath(name + QStringLiteral(".lock"))));
        // A link in place of the lock file is an error and throws; false is the answer for a name
        // that is already held.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, claimSingleInstance(name));
        // The link leads to a file that does not exist, so opening it for creation and following
        // it would have made that file.
        QVERIFY(!QFile::exists(target));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
