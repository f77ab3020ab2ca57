/*
 * Checks how an application picks its Qt platform and how it reports a fatal error, mostly from
 * outside: a helper program runs in its own process with chosen environment variables, and the
 * tests read its exit code, its two output streams and the files it writes. A separate process is
 * needed because the platform choice and a fatal exit each concern a whole process. Two tests call
 * the library directly, for a return value and for font matching.
 */
#include "platform/app.h"
#include "store/storeerror.h"

#include <QFile>
#include <QFontInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace tamu::platform;

namespace {

// Empty when the variable is unset; the start then fails, and the tests that run the helper fail
// on its exit code.
const QString helper = qEnvironmentVariable("TAMU_TEST_HELPER");

// The default -1 matches no expected exit code, which here is 0 or 1, so a failed run cannot pass
// for a real one.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runHelper(const QMap<QString, QString>& vars, const QStringList& unset = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removal comes before insertion, so a name given in both places ends up set.
    for (const QString& name : unset)
        env.remove(name);
    for (auto it = vars.begin(); it != vars.end(); ++it)
        env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    p.start(helper, {});
    // A start that fails, a run past 60 seconds and a crash all give the default Run; on return
    // QProcess's destructor kills a helper that is still running.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

} // namespace

class AppTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void prepareChoosesThePlatform_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM as the program then sees it
        QTest::addColumn<bool>("overruled");   // the program says on stderr that it used X11
        // An empty display, wayland or chosen stands for a variable that is not set at all. In the
        // rows that expect exit code 1 the platform stays empty, as it is not compared.
        const auto row = [](const char* tag, const char* display, const char* wayland,
                            const char* chosen, int exitCode, const char* platform,
                            bool overruled = false) {
            QTest::newRow(tag) << QString::fromLatin1(display) << QString::fromLatin1(wayland)
                               << QString::fromLatin1(chosen) << exitCode
                               << QString::fromLatin1(platform) << overruled;
        };
        row("x11 session", ":5", "", "", 0, "xcb");
        row("wayland session with XWayland", ":5", "wayland-0", "", 0, "xcb");
        // With DISPLAY=:5 and wayland asked for, the helper must print xcb and say once on stderr:
        // QT_QPA_PLATFORM=wayland ignored.
        row("wayland chosen, XWayland there", ":5", "wayland-0", "wayland", 0, "xcb", true);
        row("wayland-egl chosen, X11 there", ":5", "", "wayland-egl", 0, "xcb", true);
        row("xcb chosen", ":5", "wayland-0", "xcb", 0, "xcb");
        row("xcb with options chosen", ":5", "", "xcb:nomitshm", 0, "xcb:nomitshm");
        row("offscreen needs no display", "", "", "offscreen", 0, "offscreen");
        row("offscreen kept beside a display", ":5", "", "offscreen", 0, "offscreen");
        row("wayland without XWayland", "", "wayland-0", "", 1, "");
        row("wayland chosen without XWayland", "", "wayland-0", "wayland", 1, "");
        row("no display", "", "", "", 1, "");
        row("xcb chosen, no display", "", "", "xcb", 1, "");
    }

    void prepareChoosesThePlatform() {
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(QString, chosen);
        QFETCH(int, exitCode);
        QFETCH(QString, platform);
        QFETCH(bool, overruled);
        QMap<QString, QString> vars{{QStringLiteral("TAMU_TEST_MODE"), QStringLiteral("prepare")}};
        QStringList unset;
        const std::pair<const char*, QString> settings[] = {
            {"DISPLAY", display}, {"WAYLAND_DISPLAY", wayland}, {"QT_QPA_PLATFORM", chosen}};
        // Empty values are removed rather than skipped: the session running the tests may have
        // DISPLAY set itself, and the helper would inherit it.
        for (const auto& [name, value] : settings) {
            if (value.isEmpty())
                unset << QString::fromLatin1(name);
            else
                vars.insert(QString::fromLatin1(name), value);
        }
        const Run run = runHelper(vars, unset);
        QCOMPARE(run.exitCode, exitCode);
        if (exitCode == 0) {
            QCOMPARE(QString::fromUtf8(run.out), platform);
            const QByteArray notice = "QT_QPA_PLATFORM=" + chosen.toLatin1() + " ignored";
            QCOMPARE(run.err.count(notice), overruled ? 1 : 0);
            // Where nothing is overruled stderr must be empty, so an unrelated warning from the
            // helper fails the row too.
            QVERIFY2(overruled || run.err.isEmpty(), run.err.constData());
        } else {
            QVERIFY2(run.err.contains("no display"), run.err.constData());
            QVERIFY(
                QString::fromUtf8(run.err).contains(QStringLiteral("ディスプレイがありません")));
        }
    }

    void fatalReport_data() {
        QTest::addColumn<QByteArray>("thrown");
        QTest::addColumn<QString>("message");
        QTest::newRow("store error")
            << QByteArray("store")
            << tamu::store::StoreError(tamu::store::StoreError::Kind::MissingFile,
                                       QStringLiteral("/data/Tamu.dat"))
                   .message();
        QTest::newRow("launch error") << QByteArray("launch") << QStringLiteral("起動できません");
        QTest::newRow("other exception")
            << QByteArray("std") << QStringLiteral("実行時エラー: broken");
        QTest::newRow("not an exception class")
            << QByteArray("int") << QStringLiteral("実行時エラーが発生しました。");
    }

    // The box and the stderr line carry the title and the message; the process ends with 1,
    // and the exit handler does not run the close sequence's last chance.
    void fatalReport() {
        QFETCH(QByteArray, thrown);
        QFETCH(QString, message);
        QTemporaryDir report;
        // The helper is not given this title, so its own must match; the angle brackets and the
        // Japanese must come through unchanged.
        const QString title = QStringLiteral("Tamutoki <メモ用紙>");
        const Run run =
            runHelper({{QStringLiteral("TAMU_TEST_MODE"), QStringLiteral("fatal")},
                       {QStringLiteral("TAMU_TEST_THROW"), QString::fromLatin1(thrown)},
                       {QStringLiteral("TAMU_TEST_REPORT"), report.path()},
                       {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}});
        QCOMPARE(run.exitCode, 1);
        // Splitting makes the report a whole line of its own, while other lines on stderr are
        // allowed.
        const QStringList errLines = QString::fromUtf8(run.err).split(QLatin1Char('\n'));
        QVERIFY2(errLines.contains(title + QStringLiteral(": ") + message), run.err.constData());
        QFile box(report.filePath(QStringLiteral("box")));
        QVERIFY2(box.open(QIODevice::ReadOnly), "no message box was shown");
        // The file holds title, message and icon number joined by bars, so for a critical box it
        // ends in |3.
        QCOMPARE(QString::fromUtf8(box.readAll()),
                 QStringLiteral("%1|%2|%3").arg(title, message).arg(int(QMessageBox::Critical)));
        QVERIFY(!QFile::exists(report.filePath(QStringLiteral("closed"))));
    }

    void fatalReportWithoutWidgets() {
        const Run run = runHelper({{QStringLiteral("TAMU_TEST_MODE"), QStringLiteral("fatal")},
                                   {QStringLiteral("TAMU_TEST_THROW"), QStringLiteral("std")},
                                   {QStringLiteral("TAMU_TEST_NO_GUI"), QStringLiteral("1")}});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(QString::fromUtf8(run.err).contains(
            QStringLiteral("Tamutoki <メモ用紙>: 実行時エラー: broken")));
    }

    // 7 differs from the 1 of a fatal report and from the 0 of success, so it can only be the
    // callable's own result.
    void nothingThrownPassesTheResultOn() {
        QCOMPARE(runGuarded(QStringLiteral("t"), [] { return 7; }), 7);
    }

    // Both expected families must be installed, since QFontInfo gives the family really matched
    // and not the one asked for.
    void fontsResolve_data() {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("family");
        QTest::newRow("MS P Gothic")
            << QStringLiteral("ＭＳ Ｐゴシック") << QStringLiteral("IPAPGothic");
        QTest::newRow("Arial") << QStringLiteral("Arial") << QStringLiteral("Liberation Sans");
    }

    void fontsResolve() {
        QFETCH(QString, asked);
        QFETCH(QString, family);
        // Runs once for each row, after QTEST_MAIN has built the application object, so repeated
        // calls in one process must work.
        prepareApplication();
        QCOMPARE(QFontInfo(QFont(asked, 12)).family(), family);
    }
};

QTEST_MAIN(AppTest)
#include "tst_app.moc"
