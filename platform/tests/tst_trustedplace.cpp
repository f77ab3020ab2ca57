/*
 * Builds folders, programs and links under a temporary directory, changes one of them as the row
 * says and checks what untrustedPlaceMessage returns for the data directory. An empty message
 * means the place is accepted; otherwise it must name the offending path and, where taking away
 * write permission helps, give the chmod command. One test covers the data directory, the folders
 * around it and the programs, the other TamuOpen and the folders in it. The rest is set up to
 * pass, so that only the row's change can cause a refusal.
 */
#include "platform/trustedplace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tamu::platform;
using namespace Qt::StringLiterals;

// Each case: "parent" holding "data dir" (the data directory, with Tamupict in it and Tamunote
// linked to "elsewhere/Tamunote"), then one of them given the mode or owner the row names.
class TrustedPlaceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refuses_data();
    void refuses();
    void refusesJournalFolders_data();
    void refusesJournalFolders();
};

void TrustedPlaceTest::refuses_data() {
    QTest::addColumn<QString>("change");  // what is made unsafe
    QTest::addColumn<QString>("named");   // the path the message must name ("" when accepted)
    QTest::addColumn<bool>("chmodFixes"); // the message gives chmod go-w for it
    QTest::newRow("private") << u""_s << u""_s << false;
    QTest::newRow("data dir 0777") << u"data dir 0777"_s << u"data dir"_s << true;
    QTest::newRow("data dir 0775") << u"data dir 0775"_s << u"data dir"_s << true;
    // The sticky bit keeps others from renaming or deleting what is not theirs, but they can still
    // add files, so it does not excuse the data directory itself.
    QTest::newRow("data dir 1777") << u"data dir 1777"_s << u"data dir"_s << true;
    QTest::newRow("a folder above 0777") << u"parent 0777"_s << u"parent"_s << true;
    // Here the sticky bit is enough: others cannot swap the folder below for one of their own, as
    // they do not own it.
    QTest::newRow("a folder above 1777 is fine") << u"parent 1777"_s << u""_s << false;
    QTest::newRow("Tamupict 0757") << u"Tamupict 0757"_s << u"data dir/Tamupict"_s << true;
    // The link is followed, and the message names the program it leads to, not the link.
    QTest::newRow("linked program 0777") << u"linked 0777"_s << u"elsewhere/Tamunote"_s << true;
    QTest::newRow("linked program in a folder others may write")
        << u"elsewhere 0777"_s << u"elsewhere"_s << true;
    QTest::newRow("linked program in a sticky folder is fine")
        << u"elsewhere 1777"_s << u""_s << false;
    // Others could create the missing program under the name the link leads to, so the folder
    // counts although there is no program in it yet.
    QTest::newRow("a link that leads nowhere, into a folder others may write")
        << u"dangling 0777"_s << u"elsewhere"_s << true;
    QTest::newRow("a program that is not there") << u"no Tamupict"_s << u""_s << false;
    // Taking away write permission does not help here, as the owner of a folder can change its
    // mode again.
    QTest::newRow("data dir of another user") << u"data dir chown"_s << u"data dir"_s << false;
    QTest::newRow("a space in the name is quoted")
        << u"spaced 0777"_s << u"data dir/with space"_s << true;
}

void TrustedPlaceTest::refuses() {
    QFETCH(QString, change);
    QFETCH(QString, named);
    QFETCH(bool, chmodFixes);
    if (change.endsWith(u"chown"_s) && ::geteuid() != 0)
        QSKIP("handing a folder to another user needs root");

    QTemporaryDir base;
    QVERIFY(base.isValid());
    // "parent" is the folder at the top and every other name lies inside it, so the rows can give
    // short paths such as "data dir/Tamupict".
    const auto at = [&](const QString& name) {
        return name == u"parent"_s ? base.path() + u"/parent"_s
                                   : base.path() + u"/parent/"_s + name;
    };
    QString dataDir = at(u"data dir"_s);
    if (change.startsWith(u"spaced"_s))
        dataDir = at(u"data dir/with space"_s);
    QVERIFY(QDir().mkpath(dataDir));
    QVERIFY(QDir().mkpath(at(u"elsewhere"_s)));
    // mkpath leaves the mode to the umask, and under umask 002 a folder would be 0775, which is
    // refused. The row's own mode is set later, over this one.
    for (const QString& dir : {at(u"parent"_s), at(u"data dir"_s), dataDir, at(u"elsewhere"_s)})
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0700), 0);
    const auto program = [](const QString& path) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.close();
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    };
    program(dataDir + u"/Tamupict"_s);
    // The link is made without its target, while the other rows create the program first.
    if (change.startsWith(u"dangling"_s)) {
        QVERIFY(QFile::link(at(u"elsewhere/Tamunote"_s), dataDir + u"/Tamunote"_s));
    } else {
        program(at(u"elsewhere/Tamunote"_s));
        QVERIFY(QFile::link(at(u"elsewhere/Tamunote"_s), dataDir + u"/Tamunote"_s));
    }
    if (change == u"no Tamupict"_s)
        QVERIFY(QFile::remove(dataDir + u"/Tamupict"_s));

    // "data dir 0777" gives three words, the last of them the mode. The empty change gives one
    // empty word, so the size must be tested before front(); "chown" and "no Tamupict" do not end
    // in a digit and are handled apart.
    const QStringList words = change.split(u' ');
    if (words.size() >= 2 && words.last().front().isDigit()) {
        // Turns the first word into a path for at(): "linked" becomes the program behind the link,
        // "Tamupict" becomes "data dir/Tamupict", and "parent" and "elsewhere" stay as they are.
        const QString what = words.first() == u"linked"_s          ? u"elsewhere/Tamunote"_s
                             : words.first() == u"dangling"_s      ? u"elsewhere"_s
                             : words.first() == u"spaced"_s        ? u"data dir/with space"_s
                             : words.first() == u"data"_s          ? u"data dir"_s
                             : words.first().startsWith(u"Tamu"_s) ? u"data dir/"_s + words.first()
                                                                   : words.first();
        QCOMPARE(::chmod(QFile::encodeName(at(what)).constData(), words.last().toUInt(nullptr, 8)),
                 0);
    }
    // Comes after everything is in place. The row runs as root only, so the numeric id 65534 is
    // sure to be another user.
    if (change.endsWith(u"chown"_s))
        QCOMPARE(::chown(QFile::encodeName(at(u"data dir"_s)).constData(), 65534, 65534), 0);

    const QString message = untrustedPlaceMessage(dataDir, kStartedPrograms);
    if (named.isEmpty()) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        return;
    }
    QVERIFY2(message.contains(at(named)), qPrintable(message));
    if (chmodFixes) {
        const QString path = at(named);
        // The command must work when pasted into a shell, so a path with a space is expected in
        // single quotes. That includes the plain "data dir" rows; "parent" and "elsewhere" stay
        // bare unless the temporary path has a space.
        const QString shown = path.contains(u' ') ? u'\'' + path + u'\'' : path;
        QVERIFY2(message.contains(u"chmod go-w "_s + shown), qPrintable(message));
    }
}

// The open-item folders inside a private data directory, one of them given what the row names.
void TrustedPlaceTest::refusesJournalFolders_data() {
    QTest::addColumn<QString>("folder"); // under the data directory
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("chmodFixes");
    // Neither "damaged" nor the programs exist in this row, so it also shows that missing ones are
    // accepted.
    QTest::newRow("private") << u"TamuOpen/ripped"_s << u"0700"_s << false << false;
    QTest::newRow("TamuOpen 0777") << u"TamuOpen"_s << u"0777"_s << true << true;
    QTest::newRow("ripped 0770") << u"TamuOpen/ripped"_s << u"0770"_s << true << true;
    QTest::newRow("damaged 0702") << u"TamuOpen/damaged"_s << u"0702"_s << true << true;
    // Unlike a program, a journal folder may not be a link at all, whatever it leads to.
    QTest::newRow("TamuOpen a link to a folder elsewhere")
        << u"TamuOpen"_s << u"link"_s << true << false;
    QTest::newRow("ripped a link") << u"TamuOpen/ripped"_s << u"link"_s << true << false;
    QTest::newRow("TamuOpen a named pipe") << u"TamuOpen"_s << u"fifo"_s << true << false;
    QTest::newRow("TamuOpen of another user") << u"TamuOpen"_s << u"chown"_s << true << false;
}

void TrustedPlaceTest::refusesJournalFolders() {
    QFETCH(QString, folder);
    QFETCH(QString, change);
    QFETCH(bool, refused);
    QFETCH(bool, chmodFixes);
    if (change == u"chown"_s && ::geteuid() != 0)
        QSKIP("handing a folder to another user needs root");
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString dataDir = base.path() + u"/data"_s;
    const QString path = dataDir + u'/' + folder;
    const QByteArray name = QFile::encodeName(path);
    QVERIFY(QDir().mkpath(dataDir + u"/TamuOpen"_s));
    QVERIFY(QDir().mkpath(base.path() + u"/elsewhere"_s));
    // The folder a row names below TamuOpen is not made yet; it gets its mode from the row further
    // down.
    for (const QString& dir : {base.path(), dataDir, dataDir + u"/TamuOpen"_s})
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0700), 0);
    if (change == u"link"_s) {
        // TamuOpen was made above and has to go before a link can take its name; for "ripped"
        // there is nothing to remove.
        QDir(path).removeRecursively();
        // With 0777 on the target, a check that followed the link would find write permission to
        // take away and might give the chmod command, which the row rules out.
        QCOMPARE(::chmod(QFile::encodeName(base.path() + u"/elsewhere"_s).constData(), 0777), 0);
        QVERIFY(QFile::link(base.path() + u"/elsewhere"_s, path));
    } else if (change == u"fifo"_s) {
        QVERIFY(QDir(path).removeRecursively());
        // The mode 0600 would pass, so only the type of the entry can be the reason for the
        // refusal.
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else {
        QVERIFY(QDir().mkpath(path));
        if (change == u"chown"_s)
            QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
        else
            QCOMPARE(::chmod(name.constData(), change.toUInt(nullptr, 8)), 0);
    }

    const QString message = untrustedPlaceMessage(dataDir, kStartedPrograms);
    if (!refused) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        return;
    }
    QVERIFY2(message.contains(path), qPrintable(message));
    // Compared both ways: the command must be there where it helps and must be absent for a link,
    // a pipe or another owner.
    QCOMPARE(message.contains(u"chmod go-w "_s + path), chmodFixes);
}

QTEST_GUILESS_MAIN(TrustedPlaceTest)
#include "tst_trustedplace.moc"
