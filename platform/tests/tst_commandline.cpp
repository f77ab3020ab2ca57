/*
 * Feeds argument lists to answerCommandLine and checks the answer it returns: whether the program
 * goes on, its exit code and the text for stdout and stderr. The texts come back as values, so the
 * test starts no process. Qt Test runs answer once for each row that answer_data adds. In the
 * table a run that goes on and a request for text both carry exit code 0, and a refused argument
 * list carries 2.
 */
#include "platform/commandline.h"

#include <QTest>

using namespace Qt::StringLiterals;
using tamu::platform::answerCommandLine;

class TestCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answer_data();
    void answer();
};

void TestCommandLine::answer_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("japanese");
    QTest::addColumn<bool>("proceed");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // the whole of stdout, or a line it starts with
    QTest::addColumn<QString>("err"); // the line stderr starts with

    // Tamutoki is not among the arguments of the call, so the function supplies it itself; the
    // name and 4.00 are passed in.
    const QString version = u"Tamunote (Tamutoki) 4.00\n"_s;
    QTest::newRow("no arguments: the program runs")
        << QStringList{} << false << true << 0 << QString() << QString();
    // -session passes only as a pair with one value; the two rows below give it none and two.
    QTest::newRow("a session manager's restart: the program runs")
        << QStringList{u"-session"_s, u"10d2a-1_1700000000_1"_s} << false << true << 0 << QString()
        << QString();
    QTest::newRow("-session alone is refused")
        << QStringList{u"-session"_s} << false << false << 2 << QString()
        << u"Tamunote: takes no arguments: -session\n"_s;
    QTest::newRow("-session with more is refused")
        << QStringList{u"-session"_s, u"a"_s, u"b"_s} << false << false << 2 << QString()
        << u"Tamunote: takes no arguments: -session a b\n"_s;
    QTest::newRow("help") << QStringList{u"--help"_s} << false << false << 0
                          << u"Usage: Tamunote [--help | --version]\nSummary.\n"_s << QString();
    QTest::newRow("help, short") << QStringList{u"-h"_s} << false << false << 0
                                 << u"Usage: Tamunote [--help | --version]\nSummary.\n"_s
                                 << QString();
    QTest::newRow("help in Japanese")
        << QStringList{u"--help"_s} << true << false << 0
        << u"使い方: Tamunote [--help | --version]\nSummary.\n"_s << QString();
    QTest::newRow("version") << QStringList{u"--version"_s} << false << false << 0 << version
                             << QString();
    QTest::newRow("version in Japanese is the same line")
        << QStringList{u"--version"_s} << true << false << 0 << version << QString();
    QTest::newRow("a file name") << QStringList{u"memo.txt"_s} << false << false << 2 << QString()
                                 << u"Tamunote: takes no arguments: memo.txt\n"_s;
    // The complaint is Japanese, yet the usage after it must still hold the untranslated Tamunote
    // [--help | --version].
    QTest::newRow("an unknown option in Japanese")
        << QStringList{u"--new"_s} << true << false << 2 << QString()
        << u"Tamunote: 引数は受け付けません: --new\n"_s;
    QTest::newRow("help with something more")
        << QStringList{u"--help"_s, u"x"_s} << false << false << 2 << QString()
        << u"Tamunote: takes no arguments: --help x\n"_s;
    QTest::newRow("help is not taken from the middle of a word")
        << QStringList{u"--helpme"_s} << false << false << 2 << QString()
        << u"Tamunote: takes no arguments: --helpme\n"_s;
    // The list has one element though its text is empty, so the count decides; joined, it leaves
    // nothing between the colon's space and the line end.
    QTest::newRow("an empty argument counts") << QStringList{QString()} << false << false << 2
                                              << QString() << u"Tamunote: takes no arguments: \n"_s;
}

void TestCommandLine::answer() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, japanese);
    QFETCH(bool, proceed);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const auto answer =
        answerCommandLine(arguments, u"Tamunote"_s, u"4.00"_s, u"Summary."_s, japanese);
    QCOMPARE(answer.proceed, proceed);
    QCOMPARE(answer.exitCode, exitCode);
    // This branch also guards first() below: the row with no arguments expects an empty out, so
    // first() is not called on an empty list.
    if (out.isEmpty())
        QVERIFY(answer.out.isEmpty());
    else if (arguments.first() == u"--version")
        QCOMPARE(answer.out, out);
    else // help: the usage and the summary come first, then the options
        QVERIFY2(answer.out.startsWith(out) && answer.out.contains(u"--version"),
                 qPrintable(answer.out));
    if (err.isEmpty()) {
        QVERIFY(answer.err.isEmpty());
    } else {
        QVERIFY2(answer.err.startsWith(err), qPrintable(answer.err));
        // A wrong argument is answered with the usage as well.
        QVERIFY(answer.err.contains(u"Tamunote [--help | --version]\n"));
    }
}

// No application object is created, so answerCommandLine has to work before there is one.
QTEST_APPLESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
