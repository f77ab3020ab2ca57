/*
 * Checks how a start of the clock brings back saved memos and pictures, and how it starts a new
 * memo, pins a picture or brings back a ripped item. No real program runs: the launcher handed in
 * records each start together with the transfer files as they lie at that moment, and takes over
 * the journal named in TAMU_JOURNAL. A restore moves the list lines into journal files, empties
 * the lists to a bare CRLF and starts one program for each item. An item whose journal nobody took
 * over waits for the next start, so the fixture holds on to the journals of its started programs
 * while a test runs.
 */
#include "clock/commands.h"
#include "clock/restore.h"
#include "store/datastore.h"
#include "store/handoff.h"
#include "store/journal.h"
#include "store/openitem.h"
#include "store/storeerror.h"
#include "store/testing/datafiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <list>
#include <thread>

using namespace tamu;
using namespace tamu::store;

namespace {

// Takes a C string, so the text would end at a zero byte; the lines used here have none.
QByteArray crlf(const char* line) {
    return QByteArray(line) + "\r\n";
}

// A record has a fixed length of 1000 bytes, filled up with spaces and without a separator, so the
// second record starts at byte 1000. A longer text would not be cut.
QByteArray textRecord(const QByteArray& text) {
    return text.leftJustified(1000, ' ');
}

// One program start as the launcher saw it: what it was asked to start and the hand-off that
// lay in the transfer files at that moment.
struct Start {
    QString program;
    QString startDir;
    QByteArray transfer;
    QByteArray memoText;
    QString named{}; // what the started program is told it takes over
};

QByteArrayList transfers(const QList<Start>& starts) {
    QByteArrayList all;
    for (const Start& start : starts)
        all.append(start.transfer);
    return all;
}

// A data directory holding the initial files: lists of a bare CRLF and the settings 500,500 with
// an empty directory and 1,1. The fixture must outlive the launchers made by recorder, which keep
// a pointer to it.
class DataDirFixture : public testing::DataFiles {
public:
    DataDirFixture()
        : DataFiles(testing::kInitialFiles) {}

    // Records each start and, as a started program does, takes over the journal handed over.
    platform::Launcher recorder(QList<Start>* starts, int failAt = -1) const {
        // failAt is the number of starts that succeed first: 0 refuses the first one, 1 the
        // second, and -1 none, as a size is never negative. A refused start is not recorded, so
        // the size stays the same and later attempts with this launcher fail too.
        return [this, starts, failAt](const QString& program, const QString& startDir) {
            if (starts->size() == failAt)
                throw platform::LaunchError("cannot start");
            // Read now, because the transfer files are emptied once the start is over.
            starts->append(
                {program, startDir, read(files::Transfer), read(files::MemoTextTransfer)});
            // The environment names the journal to the started program. It is empty for a new
            // memo, and kTransferHandoff stands for a hand-off by the transfer files alone, with
            // no journal to take.
            const QString name = qEnvironmentVariable("TAMU_JOURNAL");
            starts->last().named = name;
            if (!name.isEmpty() && name != kTransferHandoff) {
                auto journal = Journal::takeOver(dir(), name);
                QVERIFY(journal);
                // Holding the journal is what marks the item as running. If it were dropped here,
                // the item would count as waiting and the next restore would start it a second
                // time.
                m_running.push_back(std::move(*journal));
            }
        };
    }

    // The "started programs" end without closing, as at a power cut: their journals stay.
    void endStartedPrograms() const { m_running.clear(); }

private:
    // Mutable because recorder and endStartedPrograms are const, as is the launcher's view of the
    // fixture.
    mutable std::list<Journal> m_running; // the journals of the "started programs"
};

} // namespace

class TestRestore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nothingSaved();
    void zeroByteMemoListCountsAsSaved();
    void memosInListOrderWithTheirRecords();
    void memosBeforePictures();
    void onlyPicturesTakesNoBackup();
    void moreLinesThanRecordsGivesBlankText();
    void damagedFileChangesNothing_data();
    void damagedFileChangesNothing();
    void unstartedItemsComeBackOnce_data();
    void unstartedItemsComeBackOnce();
    void boundLeavesTheRestWaiting();
    void failedBringBackLeavesTheItemRipped();
    void longListAtLowDescriptorLimit_data();
    void longListAtLowDescriptorLimit();
    void unusableJournalFilesAreSetAside_data();
    void unusableJournalFilesAreSetAside();
    void memoClosedDuringRestoreLandsInFreshList();

    void newMemoWritesNothing();
    void pinPictureHandsOverAndEmptiesTransfer_data();
    void pinPictureHandsOverAndEmptiesTransfer();
    void pictureRefusal_data();
    void pictureRefusal();
};

// A list of a bare CRLF counts as nothing saved, so there is no backup and the old .bak file
// survives.
void TestRestore::nothingSaved() {
    DataDirFixture f;
    f.write(QStringLiteral("old.bak"), "keep");
    QList<Start> starts;
    clock::restoreAtStartup(f.dir(), f.recorder(&starts));
    QVERIFY(starts.isEmpty());
    QCOMPARE(f.read(QStringLiteral("old.bak")), QByteArray("keep"));
    QVERIFY(!f.exists(files::MemoListBackup));
    for (const QString& name : {files::MemoList, files::PictureList, files::Transfer})
        QCOMPARE(f.read(name), QByteArray("\r\n"));
}

// A list of 0 bytes is not the same as a bare CRLF: it counts as saved, though it has no line to
// start. A backup is made, and a .bak file from elsewhere goes, even with its name in capitals.
void TestRestore::zeroByteMemoListCountsAsSaved() {
    DataDirFixture f;
    f.write(files::MemoList, "");
    f.write(files::MemoArchive, textRecord("old"));
    f.write(QStringLiteral("OTHER.BAK"), "foreign");
    QList<Start> starts;
    clock::restoreAtStartup(f.dir(), f.recorder(&starts));
    QVERIFY(starts.isEmpty());
    QVERIFY(!f.exists(QStringLiteral("OTHER.BAK")));
    // Asked separately, so that the empty content compared next is known to come from a file that
    // is there.
    QVERIFY(f.exists(files::MemoListBackup));
    QCOMPARE(f.read(files::MemoListBackup), QByteArray());
    QCOMPARE(f.read(files::MemoArchiveBackup), textRecord("old"));
    QCOMPARE(f.read(files::PictureListBackup), QByteArray("\r\n"));
    QCOMPARE(f.read(files::SettingsBackup), crlf("500,500,\"\",1,1"));
    QCOMPARE(f.read(files::MemoList), QByteArray("\r\n"));
}

// Line n of the list belongs to record n of the archive. The memo program gets its line with n
// appended, so the second line ends in ,2 and goes with the second block of 1000 bytes.
void TestRestore::memosInListOrderWithTheirRecords() {
    DataDirFixture f;
    const QByteArray list =
        crlf("10,20,\"first\"") + crlf("-30,40,\"second\"") + crlf("50,60,\"third\"");
    const QByteArray archive = textRecord("one") + textRecord("two") + textRecord("three");
    f.write(files::MemoList, list);
    f.write(files::MemoArchive, archive);
    f.write(QStringLiteral("x.bak"), "foreign");
    QList<Start> starts;
    clock::restoreAtStartup(f.dir(), f.recorder(&starts));

    QCOMPARE(starts.size(), 3);
    for (const Start& s : starts) {
        QCOMPARE(s.program, f.dir().file(QStringLiteral("Tamunote")));
        QCOMPARE(s.startDir, f.dir().startDir());
    }
    QCOMPARE(starts[0].transfer, crlf("10,20,\"first\",1"));
    QCOMPARE(starts[1].transfer, crlf("-30,40,\"second\",2"));
    QCOMPARE(starts[1].memoText, textRecord("two"));
    QCOMPARE(starts[2].memoText, textRecord("three"));

    QVERIFY(!f.exists(QStringLiteral("x.bak")));
    QCOMPARE(f.read(files::MemoListBackup), list);
    QCOMPARE(f.read(files::MemoArchiveBackup), archive);
    // The list and the transfer file are emptied and the text transfer is removed, but the archive
    // keeps its records.
    QVERIFY(!f.exists(files::MemoTextTransfer));
    QCOMPARE(f.read(files::MemoList), QByteArray("\r\n"));
    QCOMPARE(f.read(files::Transfer), QByteArray("\r\n"));
    QCOMPARE(f.read(files::MemoArchive), archive);
}

void TestRestore::memosBeforePictures() {
    DataDirFixture f;
    f.write(files::MemoList, crlf("1,2,\"m\""));
    f.write(files::MemoArchive, textRecord("memo"));
    // The first path has a comma inside its quotes and names a picture that need not exist; the
    // line must still be handed over unchanged, and without a number, unlike a memo's.
    f.write(files::PictureList, crlf("\"/gone/a,b.bmp\",3,4") + crlf("\"/p/c.bmp\",5,6"));
    QList<Start> starts;
    clock::restoreAtStartup(f.dir(), f.recorder(&starts));
    QCOMPARE(starts.size(), 3);
    QCOMPARE(starts[0].program, f.dir().file(QStringLiteral("Tamunote")));
    QCOMPARE(starts[1].program, f.dir().file(QStringLiteral("Tamupict")));
    QCOMPARE(starts[1].transfer, crlf("\"/gone/a,b.bmp\",3,4"));
    QCOMPARE(starts[2].transfer, crlf("\"/p/c.bmp\",5,6"));
    QCOMPARE(f.read(files::PictureList), QByteArray("\r\n"));
    // A program started later (the Memo button's) is told no journal.
    QVERIFY(!qEnvironmentVariableIsSet("TAMU_JOURNAL"));
}

// A backup belongs to a restore of memos. With pictures alone the earlier memo backup must stay,
// and the picture list gets none.
void TestRestore::onlyPicturesTakesNoBackup() {
    DataDirFixture f;
    f.write(files::PictureList, crlf("\"/p/c.bmp\",5,6"));
    f.write(files::MemoListBackup, "earlier");
    QList<Start> starts;
    clock::restoreAtStartup(f.dir(), f.recorder(&starts));
    QCOMPARE(starts.size(), 1);
    QCOMPARE(f.read(files::MemoListBackup), QByteArray("earlier"));
    QVERIFY(!f.exists(files::PictureListBackup));
}

// An archive that is too short gives the memos without a record a text of 1000 spaces. An archive
// that is not there at all is refused instead, as the first row of damagedFileChangesNothing_data
// shows.
void TestRestore::moreLinesThanRecordsGivesBlankText() {
    DataDirFixture f;
    f.write(files::MemoList, crlf("1,2,\"a\"") + crlf("3,4,\"b\""));
    f.write(files::MemoArchive, textRecord("only one"));
    QList<Start> starts;
    clock::restoreAtStartup(f.dir(), f.recorder(&starts));
    QCOMPARE(starts.size(), 2);
    QCOMPARE(starts[1].memoText, QByteArray(1000, ' '));
}

// The last column is the file that the error must name. Each row damages one file and leaves the
// others usable, so the name cannot be right by chance.
void TestRestore::damagedFileChangesNothing_data() {
    QTest::addColumn<QByteArray>("memoList");
    QTest::addColumn<bool>("withArchive");
    QTest::addColumn<QByteArray>("pictureList");
    QTest::addColumn<QString>("damaged");

    const QByteArray memos = crlf("1,2,\"a\"") + crlf("3,4,\"b\"");
    const QByteArray pictures = crlf("\"/p.bmp\",1,1");
    QTest::newRow("no archive") << memos << false << pictures << files::MemoArchive;
    QTest::newRow("second memo line unreadable")
        << crlf("1,2,\"a\"") + crlf("x,4,\"b\"") << true << pictures << files::MemoList;
    QTest::newRow("memo line out of range")
        << crlf("1,40000,\"a\"") << true << pictures << files::MemoList;
    // 82 is the first byte of a two-byte character in CP932, and the quote after it cannot be the
    // second.
    QTest::newRow("memo stamp not CP932")
        << crlf("1,2,\"\x82\"") << true << pictures << files::MemoList;
    // The second coordinate and the CRLF are missing.
    QTest::newRow("picture line cut short")
        << memos << true << QByteArray("\"/p.bmp\",1") << files::PictureList;
    QTest::newRow("picture path not CP932")
        << memos << true << crlf("\"/p\xff.bmp\",1,1") << files::PictureList;
}

// The lists, the archive and every record are checked before anything changes: the backups of
// the run before stay, nothing starts and nothing is journalled.
void TestRestore::damagedFileChangesNothing() {
    QFETCH(QByteArray, memoList);
    QFETCH(bool, withArchive);
    QFETCH(QByteArray, pictureList);
    QFETCH(QString, damaged);

    DataDirFixture f;
    f.write(files::MemoList, memoList);
    f.write(files::PictureList, pictureList);
    if (withArchive)
        f.write(files::MemoArchive, textRecord("a") + textRecord("b"));
    // Gives the snapshot a backup that a restore going ahead too early would replace.
    f.write(files::MemoListBackup, "earlier");
    const auto before = f.snapshot();
    QList<Start> starts;
    // QFAIL returns from the test, so the checks below run only after the exception.
    try {
        clock::restoreAtStartup(f.dir(), f.recorder(&starts));
        QFAIL("the restore went through");
    } catch (const StoreError& e) {
        QCOMPARE(e.file(), f.path(damaged));
    }
    QCOMPARE(starts.size(), 0);
    QCOMPARE(f.snapshot(), before);
    QVERIFY(unownedJournals(f.dir()).isEmpty());
}

// Two memos and one picture are saved. With 1 the first memo starts and the second is refused;
// with 2 both memos start and the picture is refused.
void TestRestore::unstartedItemsComeBackOnce_data() {
    QTest::addColumn<int>("failAt");
    QTest::newRow("memo program will not start") << 1;
    QTest::newRow("picture program will not start") << 2;
}

// A start that fails (or a clock killed then) leaves the items not yet started in the journal;
// the next start brings back exactly those, not the ones still running.
void TestRestore::unstartedItemsComeBackOnce() {
    QFETCH(int, failAt);
    DataDirFixture f;
    f.write(files::MemoList, crlf("1,2,\"a\"") + crlf("3,4,\"b\""));
    f.write(files::MemoArchive, textRecord("a") + textRecord("b"));
    f.write(files::PictureList, crlf("\"/p.bmp\",5,6"));
    QList<Start> starts;
    QVERIFY_THROWS_EXCEPTION(std::exception,
                             clock::restoreAtStartup(f.dir(), f.recorder(&starts, failAt)));
    QCOMPARE(starts.size(), failAt);
    // The lists are empty although not everything was started, so from here on the journal alone
    // holds the remaining items.
    QCOMPARE(f.read(files::MemoList), QByteArray("\r\n"));
    QCOMPARE(f.read(files::PictureList), QByteArray("\r\n"));

    QList<Start> again;
    // The result is the number of items still waiting; 0 means that all the rest were started.
    QCOMPARE(clock::restoreAtStartup(f.dir(), f.recorder(&again)), 0);
    // Numbered among the memos of each start: the second memo is the first of the next start.
    const QByteArrayList expected =
        failAt == 1
            ? QByteArrayList{crlf("1,2,\"a\",1"), crlf("3,4,\"b\",1"), crlf("\"/p.bmp\",5,6")}
            : QByteArrayList{crlf("1,2,\"a\",1"), crlf("3,4,\"b\",2"), crlf("\"/p.bmp\",5,6")};
    // Both runs joined must give each item once and in the original order.
    QCOMPARE(transfers(starts + again), expected);
    // The fixture still holds the journals of all three items, so they count as running and
    // nothing starts.
    QList<Start> third;
    clock::restoreAtStartup(f.dir(), f.recorder(&third));
    QCOMPARE(third.size(), 0);
}

// Five lines with a bound of 2 need three starts of the clock, which leave 3, 1 and 0 waiting. The
// fifth memo is alone in the last one and therefore has number 1.
void TestRestore::boundLeavesTheRestWaiting() {
    DataDirFixture f;
    QByteArray list;
    for (int i = 1; i <= 5; ++i)
        list += crlf(QByteArray::number(i) + ",1,\"m\"");
    f.write(files::MemoList, list);
    f.write(files::MemoArchive, textRecord("x"));
    QList<Start> starts;
    QCOMPARE(clock::restoreAtStartup(f.dir(), f.recorder(&starts), 2), 3);
    QCOMPARE(starts.size(), 2);
    QCOMPARE(unownedJournals(f.dir()).size(), 3);
    QCOMPARE(clock::restoreAtStartup(f.dir(), f.recorder(&starts), 2), 1);
    QCOMPARE(clock::restoreAtStartup(f.dir(), f.recorder(&starts), 2), 0);
    QCOMPARE(starts.size(), 5);
    QCOMPARE(starts[4].transfer, crlf("5,1,\"m\",1"));
}

void TestRestore::memoClosedDuringRestoreLandsInFreshList() {
    DataDirFixture f;
    f.write(files::MemoList, crlf("1,2,\"restored\""));
    f.write(files::MemoArchive, textRecord("r"));
    std::thread closingMemo;
    std::atomic<bool> saved = false;
    // The launcher waits here for a save made on another thread. If the restore kept that save
    // waiting until the launch was over, the wait would time out. The list has a single line, so
    // the thread is assigned just once; a second assignment while it is joinable would end the
    // program.
    clock::restoreAtStartup(f.dir(), [&](const QString&, const QString&) {
        // A memo of the last run that the user closes while the restore is still going on: its
        // save ends before the restore goes on.
        closingMemo = std::thread([&] {
            saveMemo(f.dir(), {7, 8, QStringLiteral("closed")}, {});
            saved = true;
        });
        QTRY_VERIFY(saved);
    });
    // The thread has to be joined before its variable goes out of scope, and the list is read
    // after it has finished.
    closingMemo.join();
    // The closed memo's line is the only one left. Had the list been emptied after the launch, the
    // line would be lost; had it not been emptied, the restored memo would stand before it.
    QCOMPARE(f.read(files::MemoList), crlf("7,8,\"closed\""));
    QCOMPARE(f.read(files::MemoCounter), crlf("1"));
}

// The transfer file is still a bare CRLF at the moment of the start, and the set of file names is
// the same afterwards.
void TestRestore::newMemoWritesNothing() {
    DataDirFixture f;
    const QStringList before = f.names();
    QList<Start> starts;
    clock::startNewMemo(f.dir(), f.recorder(&starts));
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts[0].program, f.dir().file(QStringLiteral("Tamunote")));
    QCOMPARE(starts[0].transfer, QByteArray("\r\n"));
    QCOMPARE(starts[0].named, QString()); // a new memo, as a start by hand
    QCOMPARE(f.names(), before);
}

void TestRestore::pinPictureHandsOverAndEmptiesTransfer_data() {
    QTest::addColumn<int>("failAt");
    QTest::newRow("picture program starts") << -1;
    QTest::newRow("picture program will not start") << 0;
}

// A launch error must not leave pinPicture, since nothing here catches one, and the transfer file
// must be emptied in both rows. Otherwise a program started later could find this picture there.
void TestRestore::pinPictureHandsOverAndEmptiesTransfer() {
    QFETCH(int, failAt);
    DataDirFixture f;
    QList<Start> starts;
    clock::pinPicture(f.dir(), QStringLiteral("/pics/猫,1.bmp"), f.recorder(&starts, failAt));
    if (failAt < 0) {
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts[0].program, f.dir().file(QStringLiteral("Tamupict")));
        // 猫 is 94 4C in CP932. The comma is harmless inside the quotes.
        QCOMPARE(starts[0].transfer, QByteArray("\"/pics/\x94\x4c,1.bmp\",2220,2055\r\n"));
        QCOMPARE(starts[0].named, kTransferHandoff);
    }
    QVERIFY(!qEnvironmentVariableIsSet("TAMU_JOURNAL"));
    QCOMPARE(f.read(files::Transfer), QByteArray("\r\n"));
}

// The path is handed over between double quotes and in CP932, so a quote inside it or a character
// such as é cannot be passed on. An empty refusal text means that the path is accepted.
void TestRestore::pictureRefusal_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("refused");
    QTest::newRow("plain") << QStringLiteral("/home/u/a.bmp") << false;
    QTest::newRow("Japanese") << QStringLiteral("/home/u/写真/ねこ.bmp") << false;
    QTest::newRow("double quote") << QStringLiteral("/home/u/\"q\".bmp") << true;
    QTest::newRow("not in code page") << QStringLiteral("/home/u/café.bmp") << true;
}

void TestRestore::pictureRefusal() {
    QFETCH(QString, path);
    QFETCH(bool, refused);
    QCOMPARE(!clock::pictureRefusal(path).isEmpty(), refused);
}

// A program that cannot be started (a full disk, a missing program) leaves the ripped item where
// it was: the next bring-back offers the same one.
void TestRestore::failedBringBackLeavesTheItemRipped() {
    // Ripped in this order, the new picture is the last one and must be offered first.
    DataDirFixture f;
    OpenItemKeeper(f.dir(), PictureEntry{QStringLiteral("/p/old.bmp"), 1, 2}, {}).rip();
    OpenItemKeeper(f.dir(), PictureEntry{QStringLiteral("/p/new.bmp"), 3, 4}, {}).rip();
    QList<Start> starts;
    QVERIFY_THROWS_EXCEPTION(platform::LaunchError,
                             clock::restoreLastRipped(f.dir(), f.recorder(&starts, 0)));
    // The failed attempt must not leave the item as a waiting journal either, or the next start of
    // the clock would open it.
    QVERIFY(unownedJournals(f.dir()).isEmpty());
    // The refused start was not recorded, so the same list now gets its first entry.
    QVERIFY(clock::restoreLastRipped(f.dir(), f.recorder(&starts)));
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts.at(0).transfer, crlf("\"/p/new.bmp\",3,4"));
}

void TestRestore::longListAtLowDescriptorLimit_data() {
    QTest::addColumn<int>("limit");
    QTest::newRow("1024 open files") << 1024;
    QTest::newRow("256 open files") << 256;
}

// A list far longer than the limit of open files: the first 120 start, the rest wait in the
// journal for the next start. (Ten times as many lines pass too, but take minutes of a shared
// disk's flushes: too slow for every run.)
void TestRestore::longListAtLowDescriptorLimit() {
    QFETCH(int, limit);
    constexpr int kLines = 10000;
    DataDirFixture f;
    QByteArray list;
    for (int i = 0; i < kLines; ++i)
        list += crlf("\"/p/" + QByteArray::number(i) + ".bmp\",1,2");
    f.write(files::PictureList, list);
    // The limit is lowered in a child process, because a lowered hard limit cannot in general be
    // raised again and would hold for the tests that follow.
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        const rlimit bound{rlim_t(limit), rlim_t(limit)};
        ::setrlimit(RLIMIT_NOFILE, &bound);
        QList<Start> starts;
        // The child must leave by _exit on every path: a normal return would run the fixture's
        // destructor and carry on with the other tests in a second process. Code 0 means the
        // expected counts, 2 other counts and 3 an exception.
        try {
            const int waiting = clock::restoreAtStartup(f.dir(), f.recorder(&starts));
            ::_exit(starts.size() == clock::kMostRestoredAtOnce &&
                            waiting == kLines - clock::kMostRestoredAtOnce
                        ? 0
                        : 2);
        } catch (...) {
            ::_exit(3);
        }
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    // Tells an exit by code from an end by a signal, for which the code checked next would have no
    // meaning.
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    // All 10000 are unowned, including those the child had taken over, since their owner ended
    // with the child process.
    QCOMPARE(unownedJournals(f.dir()).size(), kLines);
    QCOMPARE(f.read(files::PictureList), QByteArray("\r\n"));
}

// Each row puts one file under this name into the journal folder. The names with M belong to
// memos, a line and a record of 1000 bytes, and those with P to pictures, a line alone.
void TestRestore::unusableJournalFilesAreSetAside_data() {
    QTest::addColumn<QString>("name"); // in TamuOpen
    QTest::addColumn<QByteArray>("bytes");
    const QString memo = QStringLiteral("M-0000000000000001-000000.jrn");
    const QString picture = QStringLiteral("P-0000000000000001-000000.jrn");
    const QByteArray line = crlf("1,2,\"s\"");
    // Half a record: 500 of its 1000 bytes.
    QTest::newRow("cut short") << memo << (line + textRecord("t").left(500));
    QTest::newRow("0 bytes") << memo << QByteArray();
    QTest::newRow("one byte too long") << memo << (line + textRecord("t") + ' ');
    QTest::newRow("10 MB") << memo << (line + QByteArray(10 << 20, ' '));
    QTest::newRow("a picture line in a memo's file") << memo << crlf("\"/p.bmp\",1,2");
    QTest::newRow("a memo in a picture's file") << picture << (line + textRecord("t"));
    // 81 opens a two-byte character in CP932, but 7F cannot be its second byte.
    QTest::newRow("bytes that are no CP932") << memo << (line + textRecord("\x81\x7f"));
    // "fifo" and "link" are signs for the test, which makes a named pipe or a symbolic link
    // instead of writing these bytes.
    QTest::newRow("a named pipe") << memo << QByteArray("fifo");
    QTest::newRow("a link to the archive") << memo << QByteArray("link");
    // The first name leads out of the journal folder to the archive, which the test later finds
    // unchanged.
    QTest::newRow("a move record naming the archive")
        << QStringLiteral("moving") << QByteArray("../TamuMMa.dat\nM-0000000000000009-000000.jrn");
    // Names the good journal file that the test writes itself; that memo must still start while
    // the record is set aside.
    QTest::newRow("a move record naming only existing files")
        << QStringLiteral("moving") << QByteArray("M-0000000000000002-000000.jrn");
    QTest::newRow("an empty move record") << QStringLiteral("moving") << QByteArray();
}

// Two memos in the list and one journal file left by a crash, beside the unusable file: the
// good three start once each, the file goes unchanged into the damaged folder and is named,
// and nothing else changes.
void TestRestore::unusableJournalFilesAreSetAside() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    DataDirFixture f;
    const QByteArray archive = textRecord("one") + textRecord("two");
    f.write(files::MemoList, crlf("10,20,\"first\"") + crlf("30,40,\"second\""));
    f.write(files::MemoArchive, archive);
    QVERIFY(QDir().mkpath(f.path(files::OpenItems)));
    const QString inJournal = files::OpenItems + QLatin1Char('/');
    f.write(inJournal + QStringLiteral("M-0000000000000002-000000.jrn"),
            crlf("50,60,\"left\"") + textRecord("three"));
    const QString path = f.path(inJournal + name);
    // Opening a pipe for reading waits until somebody writes to it, so a restore that simply
    // opened every file would hang in this row.
    if (bytes == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (bytes == "link")
        QVERIFY(QFile::link(f.path(files::MemoArchive), path));
    else
        f.write(inJournal + name, bytes);

    QList<Start> starts;
    QStringList setAside;
    clock::restoreAtStartup(f.dir(), f.recorder(&starts), clock::kMostRestoredAtOnce, &setAside);
    QCOMPARE(starts.size(), 3);
    QByteArrayList texts;
    for (const Start& start : std::as_const(starts))
        texts.append(start.memoText.trimmed());
    // Sorted, so that the test does not depend on whether the left-over item or the list comes
    // first.
    std::sort(texts.begin(), texts.end());
    QCOMPARE(texts, (QByteArrayList{"one", "three", "two"}));
    const QString aside = inJournal + QStringLiteral("damaged/") + name;
    QCOMPARE(setAside, QStringList{f.path(aside)});
    QFileInfo moved(f.path(aside));
    // exists() follows a link to its target, so isSymLink() is needed to find the link itself.
    QVERIFY(moved.exists() || moved.isSymLink());
    // Reading the pipe would block, and reading the link would give the archive's bytes.
    if (bytes != "fifo" && bytes != "link")
        QCOMPARE(f.read(aside), bytes);
    QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
    QCOMPARE(f.read(files::MemoArchive), archive);
    QCOMPARE(f.read(files::MemoList), QByteArray("\r\n"));

    // The next start finds nothing to set aside and starts every good item again.
    f.endStartedPrograms();
    starts.clear();
    setAside.clear();
    clock::restoreAtStartup(f.dir(), f.recorder(&starts), clock::kMostRestoredAtOnce, &setAside);
    // The three good items come from their journals this time, which were held until the started
    // programs ended; the lists are already empty.
    QCOMPARE(starts.size(), 3);
    QVERIFY(setAside.isEmpty());
    // A new object, because QFileInfo remembers what it found the first time.
    const QFileInfo kept(f.path(aside));
    QVERIFY(kept.exists() || kept.isSymLink());
}

QTEST_GUILESS_MAIN(TestRestore)
#include "tst_restore.moc"
