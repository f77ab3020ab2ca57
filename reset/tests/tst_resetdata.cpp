/*
 * Checks resetDataFiles() by comparing the whole directory before and after, so a file wrongly
 * deleted, left over or created shows up as well as one with wrong bytes. Qt Test calls each _data
 * function for its rows and then runs the test function of the same name once per row, each time
 * in a fresh ScratchDir. One pair covers resets that succeed; the other blocks one step and pins
 * down how far the reset got.
 */
#include "scratchdir.h"
#include "store/datareset.h"
#include "store/storeerror.h"

#include <QTest>

using tamu::store::resetDataFiles;
using tamu::store::StoreError;

namespace {

// Files that are no data files of ours, or only look like one: a reset leaves them alone.
const Files kBystanders = {
    {QStringLiteral("Reset"), QByteArrayLiteral("\x7f"
                                                "ELF program")},
    {QStringLiteral("memo.txt"), QByteArrayLiteral("keep me\r\n")},
    {QStringLiteral("bak"), QByteArrayLiteral("no dot")},
    {QStringLiteral("old.bak.txt"), QByteArrayLiteral(".bak inside the name")},
    {QStringLiteral("TamuMMa.dat.1"), QByteArrayLiteral("near miss")},
    {QStringLiteral("pictures"), kSubdirectory},
};

// A data directory in use: memos and a picture saved, backups from the last start, a restore
// interrupted with a memo text in transfer, and stray backups in other cases.
const Files kUsed = {
    {QStringLiteral("Tamu.dat"), QByteArrayLiteral("1200,-300,\"/home/user/pics\",3,5\r\n")},
    {QStringLiteral("TamuMM.dat"), QByteArrayLiteral("300,450,\"a\"\r\n-20,0,\"b\"\r\n")},
    {QStringLiteral("TamuMMp.dat"), QByteArrayLiteral("2\r\n")},
    {QStringLiteral("TamuMMa.dat"), QByteArray(2000, 'x')},
    {QStringLiteral("TamuBM.dat"), QByteArrayLiteral("\"/home/user/pics/a,b.bmp\",2220,2055\r\n")},
    {QStringLiteral("TamuTM.dat"), QByteArrayLiteral("300,450,\"a\",1\r\n")},
    {QStringLiteral("TamuTMb.dat"), QByteArray(1000, ' ')},
    {QStringLiteral("tamumm.bak"), QByteArrayLiteral("\r\n")},
    {QStringLiteral("TamuMMA.bak"), QByteArray(1000, 'y')},
    {QStringLiteral("tamubm.bak"), QByteArrayLiteral("\r\n")},
    {QStringLiteral("tamu.bak"), QByteArrayLiteral("500,500,\"\",1,1\r\n")},
    {QStringLiteral("OLD.BAK"), QByteArrayLiteral("upper case")},
    {QStringLiteral("notes.Bak"), QByteArrayLiteral("mixed case")},
    {QStringLiteral(".bak"), QByteArrayLiteral("only the ending")},
};

} // namespace

class TestResetData : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void leavesInitialSet_data();
    void leavesInitialSet();
    void failingStepKeepsEarlierSteps_data();
    void failingStepKeepsEarlierSteps();
};

void TestResetData::leavesInitialSet_data() {
    QTest::addColumn<Files>("before");

    QTest::newRow("empty directory") << Files{};
    QTest::newRow("initial set, nothing to delete") << kInitialSet;
    QTest::newRow("data in use, backups in any case") << merged(kUsed, kBystanders);
    // Empty data files must be brought to the initial content like full ones, and an empty backup
    // must still be deleted.
    QTest::newRow("0-byte data files") << merged(kBystanders, {{QStringLiteral("Tamu.dat"), {}},
                                                               {QStringLiteral("TamuMM.dat"), {}},
                                                               {QStringLiteral("TamuMMa.dat"), {}},
                                                               {QStringLiteral("x.bak"), {}}});
}

void TestResetData::leavesInitialSet() {
    QFETCH(Files, before);
    ScratchDir dir(before);

    resetDataFiles();

    // The initial set is expected whatever the row began with, plus those bystanders that the row
    // put there. The first two rows have none, so for them the initial set alone must remain.
    Files expected = kInitialSet;
    for (auto it = kBystanders.begin(); it != kBystanders.end(); ++it) {
        if (before.contains(it.key()))
            expected.insert(it.key(), it.value());
    }
    QCOMPARE(dir.content(), expected);
}

// A data file that is a directory makes its step fail. The steps before it stay done, the steps
// after it are not run.
void TestResetData::failingStepKeepsEarlierSteps_data() {
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<Files>("after");

    // The state after the backup step: the seven .bak names of kUsed are gone in whatever case
    // they are written, while "bak" and "old.bak.txt" stay because they do not end in ".bak".
    // keys() returns a separate list, so removing from files does not disturb the loop.
    const Files backupsGone = [] {
        Files files = merged(kUsed, kBystanders);
        for (const QString& name : files.keys()) {
            if (name.endsWith(QStringLiteral(".bak"), Qt::CaseInsensitive))
                files.remove(name);
        }
        return files;
    }();
    // The lists are rewritten rather than deleted: three become a lone line break, and TamuMMp.dat
    // goes from 2 back to 1.
    const Files listsEmptied = merged(backupsGone, {{QStringLiteral("TamuMM.dat"), "\r\n"},
                                                    {QStringLiteral("TamuTM.dat"), "\r\n"},
                                                    {QStringLiteral("TamuBM.dat"), "\r\n"},
                                                    {QStringLiteral("TamuMMp.dat"), "1\r\n"}});
    Files archiveGone = listsEmptied;
    archiveGone.remove(QStringLiteral("TamuMMa.dat"));

    const QString memoList = QStringLiteral("TamuMM.dat");
    // TamuTM.dat, TamuBM.dat and TamuMMp.dat keep their old content here, which fixes the memo
    // list as the first list to be written, after the backups.
    QTest::newRow("memo list") << memoList << merged(backupsGone, {{memoList, kSubdirectory}});

    const QString textTransfer = QStringLiteral("TamuTMb.dat");
    QTest::newRow("memo-text transfer")
        << textTransfer << merged(archiveGone, {{textTransfer, kSubdirectory}});

    const QString settings = QStringLiteral("Tamu.dat");
    // The settings come last: by then the memo-text transfer file has been deleted too, and only
    // Tamu.dat is still in the way.
    Files settingsLast = archiveGone;
    settingsLast.remove(textTransfer);
    QTest::newRow("settings") << settings << merged(settingsLast, {{settings, kSubdirectory}});
}

void TestResetData::failingStepKeepsEarlierSteps() {
    QFETCH(QString, blocked);
    QFETCH(Files, after);
    // The outer merge wins, so the blocked name becomes a directory in place of the file that
    // kUsed has under it.
    ScratchDir dir(merged(merged(kUsed, kBystanders), {{blocked, kSubdirectory}}));

    try {
        resetDataFiles();
        // Reached only when nothing was thrown; QFAIL records the failure and returns from the
        // test function.
        QFAIL("the reset went through a directory in the way");
    } catch (const StoreError& e) {
        QCOMPARE(e.kind(), StoreError::Kind::WriteFailed);
        // Comparing the ending accepts the bare name as well as a path that leads to it.
        QVERIFY2(e.file().endsWith(blocked), qPrintable(e.file()));
    }
    QCOMPARE(dir.content(), after);
}

// Creates a QCoreApplication, so this test runs without a display.
QTEST_GUILESS_MAIN(TestResetData)
#include "tst_resetdata.moc"
