// The open-item journal: ownership by lock, rewrites that keep it, the restore's order, and the
// clean-up of temporary files that killed saves leave; a list append that fails is cut back.
#include "store/datastore.h"
#include "store/fileio.h"
#include "store/handoff.h"
#include "store/journal.h"
#include "store/journalname.h"
#include "store/moverecord.h"
#include "store/openitem.h"
#include "store/storeerror.h"
#include "store/testing/datafiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

using namespace tamu::store;

namespace {

// The text is 1000 characters long but its stored form is 1000 bytes: the two katakana take two
// bytes each, so a file holds those 4 bytes and 996 spaces.
const OpenMemo kMemo{{10, 20, QStringLiteral("1997/09/23  9:05:07")},
                     QStringLiteral("メモ").leftJustified(1000)};
// The kanji encodes to the bytes 94 4C, whose second byte is also the ASCII letter L, so a
// byte-wise reader of the path could mistake it for a character of its own.
const PictureEntry kPicture{QStringLiteral("/p/猫.bmp"), 30, 40};

// An empty name gives the journal folder itself, and a name may hold a subfolder, such as
// "damaged/moving".
QString journalPath(const testing::DataFiles& f, const QString& name) {
    return f.path(files::OpenItems + QLatin1Char('/') + name);
}

// Every file under the data directory by its path there, with its bytes.
testing::Files everyFile(const testing::DataFiles& f) {
    testing::Files all;
    const QDir top(f.dir().path());
    // Hidden is needed because names that begin with a dot, as the store's temporary files do, are
    // otherwise left out and a leftover would go unnoticed.
    QDirIterator it(f.dir().path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        all.insert(top.relativeFilePath(path), f.read(top.relativeFilePath(path)));
    }
    return all;
}

// Sets both the access and the modification time back. A failed QCOMPARE in here returns from this
// helper only: the test is marked failed, but its caller runs on.
void age(const QString& path, int seconds) {
    const time_t then = time(nullptr) - seconds;
    const utimbuf times{then, then};
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// test it is named after. The class has no fields, so tests share only process-wide state such as
// the environment.
class TestJournal : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bytesAreTheListFormats();
    void ownedJournalCannotBeTakenOver();
    void rewriteMovesTheLock();
    void closeRecordsThenRemoves();
    void restoreOrder();
    void damagedJournalIsAnError_data();
    void damagedJournalIsAnError();
    void staleTemporariesGo();
    void failedAppendIsCutBack();
    void ripsComeBackNewestFirst();
    void damagedRippedFileIsSkipped();
    void resetErasesRipped();
    void startedProgramTakesItsNamedJournal();
    void emptyListsAreLeftAlone();
    void moveRecordFinish_data();
    void moveRecordFinish();
    void moveRecordWithBadNamesChangesNothing_data();
    void moveRecordWithBadNamesChangesNothing();
    void moveAtLowDescriptorLimit();
};

// The first line break splits a memo's journal into its list line and its text, so the size check
// proves that exactly 1000 bytes follow and nothing ends them.
void TestJournal::bytesAreTheListFormats() {
    const QByteArray memo = journalBytes(kMemo);
    QCOMPARE(memo.left(memo.indexOf("\r\n") + 2), QByteArray("10,20,\"1997/09/23  9:05:07\"\r\n"));
    QCOMPARE(memo.size(), memo.indexOf("\r\n") + 2 + 1000);
    QCOMPARE(journalBytes(kPicture), QByteArray("\"/p/\x94\x4c.bmp\",30,40\r\n"));
}

void TestJournal::ownedJournalCannotBeTakenOver() {
    testing::DataFiles f;
    std::optional<Journal> owner = Journal::create(f.dir(), kMemo);
    // The refusal holds even against the same process, which lets one test play both the owner and
    // the rival without a fork.
    QVERIFY(!Journal::takeOver(f.dir(), owner->name()));
    QVERIFY(unownedJournals(f.dir()).isEmpty());
    // Copied first, because the journal object that knows the name is gone after the reset.
    const QString name = owner->name();
    owner.reset(); // the program ends without closing: a crash
    QCOMPARE(unownedJournals(f.dir()), QStringList{name});
    std::optional<Journal> heir = Journal::takeOver(f.dir(), name);
    QVERIFY(heir);
    QCOMPARE(std::get<OpenMemo>(heir->read()), kMemo);
    // This name is well formed but has no file; the next one is no journal name and points out of
    // the folder. Both give an empty result, not an exception.
    QVERIFY(!Journal::takeOver(f.dir(), QStringLiteral("M-0000000000000000-000000.jrn")));
    QVERIFY(!Journal::takeOver(f.dir(), QStringLiteral("../Tamu.dat")));
}

// A lock belongs to the file, not to its name. Renaming a new file over the journal would
// therefore leave it unowned unless the new file is locked as well, which the refused takeover
// checks.
void TestJournal::rewriteMovesTheLock() {
    testing::DataFiles f;
    Journal journal = Journal::create(f.dir(), kPicture);
    PictureEntry moved = kPicture;
    moved.left = -15;
    journal.rewrite(moved);
    QVERIFY(!Journal::takeOver(f.dir(), journal.name()));
    // Reading needs no ownership: this works while the journal object still holds the lock.
    QCOMPARE(std::get<PictureEntry>(readJournal(f.dir(), journal.name())), moved);
    // Only the journal itself is left: the temporary file was renamed in.
    QCOMPARE(QDir(f.path(files::OpenItems)).entryList(QDir::Files | QDir::Hidden),
             QStringList{journal.name()});
}

void TestJournal::closeRecordsThenRemoves() {
    testing::DataFiles f;
    f.write(files::MemoList, "\r\n");
    // With no journal handed in, the keeper has no file until the flush below creates one.
    OpenItemKeeper keeper(f.dir(), kMemo, {});
    keeper.flush();
    QCOMPARE(QDir(f.path(files::OpenItems)).entryList(QDir::Files).size(), 1);
    // The new position is not flushed before the save, so the list line can show -30,45 only if
    // the save uses the item in memory rather than the journal's bytes.
    keeper.setPosition(-30, 45);
    QVERIFY(keeper.needsFlush());
    QVERIFY(keeper.save());
    // Only the first save records the item. A second one that wrote again would add a second line
    // to the list, which the comparison below would catch.
    QVERIFY(!keeper.save());
    QCOMPARE(f.read(files::MemoList), QByteArray("-30,45,\"1997/09/23  9:05:07\"\r\n"));
    QCOMPARE(f.read(files::MemoArchive), QByteArray("\x83\x81\x83\x82").leftJustified(1000, ' '));
    QVERIFY(QDir(f.path(files::OpenItems)).entryList(QDir::Files).isEmpty());

    OpenItemKeeper ripped(f.dir(), kPicture, {});
    ripped.flush();
    ripped.rip();
    // Once ripped, an item is no longer saved: the call returns false and no picture list comes
    // into being.
    QVERIFY(!ripped.save());
    // The listing covers files directly in the folder and not its subfolders, so the copy kept
    // under "ripped" does not count.
    QVERIFY(QDir(f.path(files::OpenItems)).entryList(QDir::Files).isEmpty());
    QVERIFY(!f.exists(files::PictureList));
}

void TestJournal::restoreOrder() {
    testing::DataFiles f;
    // Stays alive to the end of the test and so keeps its lock, as a program still on screen
    // would.
    Journal running = Journal::create(f.dir(), kPicture);
    std::optional<Journal> leftOver = Journal::create(f.dir(), kMemo);
    leftOver.reset();
    OpenMemo second = kMemo;
    second.entry.stamp = QStringLiteral("second");
    // The picture is passed before the memo on purpose: the order found below must come from the
    // sorting of kinds, not from the order of this list.
    moveListsIntoJournal(f.dir(), {kPicture, second});
    const QStringList unowned = unownedJournals(f.dir());
    QCOMPARE(unowned.size(), 3);
    // Memos first, the one a crash left before those of this start; the running one not at all.
    QCOMPARE(std::get<OpenMemo>(readJournal(f.dir(), unowned[0])), kMemo);
    QCOMPARE(std::get<OpenMemo>(readJournal(f.dir(), unowned[1])).entry.stamp,
             QStringLiteral("second"));
    QVERIFY(std::holds_alternative<PictureEntry>(readJournal(f.dir(), unowned[2])));
    QVERIFY(!unowned.contains(running.name()));
}

// Each row breaks one rule of a journal: a memo is a line plus its full text, a picture is exactly
// one line, and the file must belong to the user.
void TestJournal::damagedJournalIsAnError_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("foreign"); // owned by another user
    QTest::newRow("memo without its text")
        << "M-0000000000000001-000000.jrn" << QByteArray("1,2,\"s\"\r\n") << false;
    // Longer than the 9 bytes of a short line plus 1000 of text, so it is the missing line break
    // and not the size that makes it wrong.
    QTest::newRow("memo without its line end")
        << "M-0000000000000001-000000.jrn" << QByteArray(1010, ' ') << false;
    QTest::newRow("picture cut short")
        << "P-0000000000000001-000000.jrn" << QByteArray("\"/p\",1") << false;
    // Both lines are valid list entries by themselves, but a journal holds one item.
    QTest::newRow("picture with a second line")
        << "P-0000000000000001-000000.jrn" << QByteArray("\"/p\",1,2\r\n\"/q\",1,2\r\n") << false;
    // The bytes are good, so only the file's owner can cause the error.
    QTest::newRow("a good memo of another user")
        << "M-0000000000000001-000000.jrn" << journalBytes(kMemo) << true;
}

void TestJournal::damagedJournalIsAnError() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, foreign);
    // Skips just this row when not run as root; the other rows need no privilege.
    if (foreign && ::geteuid() != 0)
        QSKIP("giving a file to another user takes root");
    testing::DataFiles f;
    QVERIFY(QDir().mkpath(f.path(files::OpenItems)));
    f.write(files::OpenItems + QLatin1Char('/') + name, content);
    if (foreign)
        QCOMPARE(::chown(QFile::encodeName(journalPath(f, name)).constData(), 65534, 65534), 0);
    try {
        readJournal(f.dir(), name);
        QFAIL("a damaged journal was read");
    } catch (const StoreError& e) {
        // The error must name the full path of the journal, so that a caller can tell which file
        // is at fault.
        QCOMPARE(e.file(), journalPath(f, name));
    }
}

// Four files, of which one meets all the conditions for removal: a temporary file's name, enough
// age and no lock. Each of the other three misses exactly one.
void TestJournal::staleTemporariesGo() {
    testing::DataFiles f;
    QVERIFY(QDir().mkpath(f.path(files::OpenItems)));
    const QString old = f.path(QStringLiteral(".tamu-oldold.tmp"));
    const QString held = journalPath(f, QStringLiteral(".tamu-heldhe.tmp"));
    const QString fresh = f.path(QStringLiteral(".tamu-fresh1.tmp"));
    const QString other = f.path(QStringLiteral("notes.tmp"));
    for (const QString& path : {old, held, fresh, other}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    age(old, 120);
    age(held, 120);
    age(other, 120);
    // A second descriptor plays a save still under way. It must stay open across the clean-up,
    // since closing it drops the lock.
    const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX), 0);
    removeStaleTemporaries(f.dir());
    ::close(holder);
    QVERIFY(!QFile::exists(old));
    QVERIFY(QFile::exists(held));
    QVERIFY(QFile::exists(fresh));
    QVERIFY(QFile::exists(other));
}

// A file size limit makes the append fail part-way, as a full disk does.
void TestJournal::failedAppendIsCutBack() {
    testing::DataFiles f;
    // The list line is 9 bytes, so 454 of them make 4086, and the unfinished "1234" brings it to
    // 4090. The tail shows that the cut goes back to the old size and not to the last line end.
    const QByteArray list = QByteArray("1,2,\"a\"\r\n").repeated(454) + "1234"; // 4090 bytes
    f.write(files::MemoList, list);
    // The limit applies to a whole process and cannot be raised again without privilege, so only a
    // child takes it on.
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4100, 4100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            // The outcome goes back as an exit code by _exit, which runs no destructors, so the
            // child does not clean up the data directory the parent still checks.
            addListEntry(f.path(files::MemoList),
                         {qint16(2280), qint16(2400), QStringLiteral("x")});
        } catch (const StoreError&) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY(WIFEXITED(status));
    // 3 means the append threw a StoreError; 0 would mean it claimed success despite the limit.
    QCOMPARE(WEXITSTATUS(status), 3);
    QCOMPARE(f.read(files::MemoList), list);
}

// Rips of items with a journal, changed since their last flush, and without any; the last 20
// come back, newest first, each as a journal file no program owns that sorts after the others.
void TestJournal::ripsComeBackNewestFirst() {
    testing::DataFiles f;
    f.write(files::MemoList, "\r\n");
    QList<OpenItem> ripped;
    // Three more than are kept, so items 0, 1 and 2 drop out. Even numbers are memos and odd ones
    // pictures, each with its own position.
    for (int i = 0; i < 23; ++i) {
        OpenItem item = kPicture;
        if (i % 2 == 0)
            item = OpenMemo{{qint16(i), 1, QStringLiteral("s")}, QString(1000, QChar(u'a' + i))};
        OpenItemKeeper keeper(f.dir(), item, std::nullopt);
        // Items 0, 3, 6 and so on are ripped without ever having had a journal file.
        if (i % 3 != 0)
            keeper.flush();
        keeper.setPosition(qint16(100 + i), qint16(-i)); // not flushed: the rip keeps it
        // Taken after the move, so the comparison further down expects the unflushed position:
        // item 5 must come back at 105,-5.
        ripped.append(keeper.item());
        keeper.rip();
        QVERIFY(!keeper.save());
        // A ripped item must not be offered as a crash's leftover, or the next start would show it
        // again.
        QVERIFY(unownedJournals(f.dir()).isEmpty());
    }
    QCOMPARE(f.read(files::MemoList), "\r\n");
    QCOMPARE(QDir(journalPath(f, QStringLiteral("ripped"))).entryList(QDir::Files).size(), 20);

    QStringList back;
    // From 22 down to 3 is 20 rounds, one for each file kept.
    for (int i = 22; i >= 3; --i) {
        QVERIFY(hasRippedItems(f.dir()));
        const QString handed = bringBackRipped(f.dir());
        QVERIFY(readJournal(f.dir(), handed) == ripped.at(i));
        // Among the ripped until the started program takes it over.
        QCOMPARE(bringBackRipped(f.dir()), handed);
        // The journal returned here is a temporary that dies at the end of this statement. Its
        // lock goes with it, which is why the name then counts as unowned.
        const QString name = Journal::takeOver(f.dir(), handed)->name();
        QVERIFY(readJournal(f.dir(), name) == ripped.at(i));
        QVERIFY(unownedJournals(f.dir()).contains(name));
        // The first letter is the kind, and memos sort before pictures whatever their age, so
        // names are compared within one kind only.
        for (const QString& earlier : std::as_const(back))
            if (earlier.at(0) == name.at(0))
                QVERIFY(earlier < name);
        back.append(name);
    }
    QVERIFY(!hasRippedItems(f.dir()));
    QVERIFY(bringBackRipped(f.dir()).isEmpty());
    QCOMPARE(unownedJournals(f.dir()).size(), 20);
}

// A damaged ripped file, or one that is no regular file, is set aside unchanged and the one
// ripped before it comes back; a named pipe must not block the bring-back, and a link is not
// followed out of the data directory.
void TestJournal::damagedRippedFileIsSkipped() {
    testing::DataFiles f;
    // The one good item. It is ripped first, which also creates the folder the bad files are put
    // into.
    OpenItemKeeper(f.dir(), kPicture, std::nullopt).rip();
    const QString ripped = files::OpenItems + QStringLiteral("/ripped/");
    // The leading digits order the ripped files. These three begin near the top of the range, so
    // they are tried before the picture, in the order ending f, e, d.
    const QString damaged = QStringLiteral("ffffffffffffffff-M-0000000000000001-000000.jrn");
    const QString pipe = QStringLiteral("fffffffffffffffe-P-0000000000000001-000000.jrn");
    // The line is complete, but 5 bytes follow it where a memo needs 1000.
    f.write(ripped + damaged, "1,2,\"s\"\r\nshort");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a plain
    // open would hang the test.
    QCOMPARE(::mkfifo(QFile::encodeName(f.path(ripped + pipe)).constData(), 0600), 0);
    const QString link = QStringLiteral("fffffffffffffffd-M-0000000000000001-000000.jrn");
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("memo.jrn"));
    // A fully valid memo of 1009 bytes: if the link were followed, it would be accepted and come
    // back instead of the picture.
    const QByteArray targetBytes = "1,2,\"s\"\r\n" + QByteArray(1000, ' ');
    QFile targetFile(target);
    QVERIFY(targetFile.open(QIODevice::WriteOnly) && targetFile.write(targetBytes) == 1000 + 9);
    targetFile.close();
    QCOMPARE(::symlink(QFile::encodeName(target).constData(),
                       QFile::encodeName(f.path(ripped + link)).constData()),
             0);
    QStringList setAside;
    const QString handed = bringBackRipped(f.dir(), &setAside);
    QVERIFY(readJournal(f.dir(), handed) == OpenItem(kPicture));
    QVERIFY(Journal::takeOver(f.dir(), handed));
    const QString aside = journalPath(f, QStringLiteral("damaged/"));
    // Reported in the order they were tried, newest first.
    QCOMPARE(setAside, (QStringList{aside + damaged, aside + pipe, aside + link}));
    // The link itself was moved and still points to the same target; the target's bytes are
    // compared next.
    QCOMPARE(
        QFileInfo(f.path(files::OpenItems + QStringLiteral("/damaged/") + link)).symLinkTarget(),
        target);
    QVERIFY(targetFile.open(QIODevice::ReadOnly));
    QCOMPARE(targetFile.readAll(), targetBytes);
    QCOMPARE(f.read(files::OpenItems + QStringLiteral("/damaged/") + damaged),
             QByteArray("1,2,\"s\"\r\nshort"));
    // The picture was taken over and the bad files now lie in another folder, so nothing is left
    // to bring back.
    QVERIFY(!hasRippedItems(f.dir()));
}

void TestJournal::resetErasesRipped() {
    testing::DataFiles f;
    OpenItemKeeper(f.dir(), kMemo, std::nullopt).rip();
    QVERIFY(hasRippedItems(f.dir()));
    removeJournal(f.dir());
    // The empty name stands for the folder, which must be gone as a whole.
    QVERIFY(!QFile::exists(journalPath(f, QString())));
    QVERIFY(!hasRippedItems(f.dir()));
    QVERIFY(bringBackRipped(f.dir()).isEmpty());
    // A memo open during the Reset is still kept when it is ripped.
    Journal open = Journal::create(f.dir(), kMemo);
    // Removes the folder while the journal in it is still held, so the rip below has to work
    // without its file and make the folder anew.
    removeJournal(f.dir());
    OpenMemo moved = kMemo;
    moved.entry.left = 500;
    OpenItemKeeper(f.dir(), moved, std::move(open)).rip();
    // The position 500 exists only in the keeper's item, so finding it proves that the rip wrote
    // that item and not the older journal content.
    QVERIFY(readJournal(f.dir(), bringBackRipped(f.dir())) == OpenItem(moved));
}

// The journal named by the starting clock wins over the transfer files; one the program cannot
// own (a living owner, or the other kind) means the item shows elsewhere. Only a program the
// clock named them for takes the transfer files' hand-off: one started by hand takes nothing,
// whatever they hold.
void TestJournal::startedProgramTakesItsNamedJournal() {
    testing::DataFiles f;
    f.write(files::Transfer, "\r\n"); // an empty hand-off: a new memo, a picture's error
    nameJournalForNextStart(kTransferHandoff);
    StartedItem<MemoHandoff> fresh = takeStartedMemo(f.dir());
    // All three are empty: nothing to show, nothing owned and nothing open elsewhere, which the
    // caller treats as a new memo.
    QVERIFY(!fresh.handoff && !fresh.journal && !fresh.shownElsewhere);

    handOverMemo(f.dir(), {1, 2, kMemo.entry.stamp, 1}, kMemo.text); // another start's
    nameJournalForNextStart({});
    StartedItem<MemoHandoff> byHand = takeStartedMemo(f.dir());
    QVERIFY(!byHand.handoff && !byHand.journal && !byHand.shownElsewhere);
    nameJournalForNextStart(kTransferHandoff);
    // The start by hand left the transfer files as they were, so the hand-off written before it is
    // still there to take.
    QCOMPARE(takeStartedMemo(f.dir()).handoff->transfer.stamp, kMemo.entry.stamp);
    handOverPicture(f.dir(), kPicture);
    nameJournalForNextStart({});
    QVERIFY(!takeStartedPicture(f.dir()).handoff);
    nameJournalForNextStart(kTransferHandoff);
    QCOMPARE(*takeStartedPicture(f.dir()).handoff, kPicture);

    // The temporary journal is destroyed at the end of the statement, which frees the lock and
    // leaves the file, just as a crash does.
    QString memoName = Journal::create(f.dir(), kMemo).name(); // left by a crashed memo
    QString pictureName = Journal::create(f.dir(), kPicture).name();
    nameJournalForNextStart(memoName);
    // Keeps the lock until the end of the test; the next attempt at the same name relies on that.
    StartedItem<MemoHandoff> memo = takeStartedMemo(f.dir());
    QVERIFY(!qEnvironmentVariableIsSet("TAMU_JOURNAL")); // no child inherits it
    QVERIFY(memo.journal && !memo.shownElsewhere);
    QCOMPARE(memo.handoff->text, kMemo.text);
    QCOMPARE(memo.handoff->transfer.stamp, kMemo.entry.stamp);

    nameJournalForNextStart(memoName); // owned by the memo above
    QVERIFY(takeStartedMemo(f.dir()).shownElsewhere);
    nameJournalForNextStart(pictureName); // a picture's, given to a memo
    QVERIFY(takeStartedMemo(f.dir()).shownElsewhere);
    // Refused on two counts: the memo above still owns it, and it is of the other kind.
    nameJournalForNextStart(memoName);
    QVERIFY(takeStartedPicture(f.dir()).shownElsewhere);

    // The refused attempt by a memo must have left this journal unowned and intact, or the picture
    // could not take it now.
    nameJournalForNextStart(pictureName);
    StartedItem<PictureEntry> picture = takeStartedPicture(f.dir());
    QVERIFY(picture.journal && !picture.shownElsewhere);
    QCOMPARE(*picture.handoff, kPicture);
}

// A start with nothing to move rewrites only a list that is not the empty list already.
void TestJournal::emptyListsAreLeftAlone() {
    testing::DataFiles f;
    f.write(files::MemoList, "\r\n");
    // Zero bytes is not the stored form of an empty list, which is a single line break.
    f.write(files::PictureList, "");
    // A rewrite renames a new file in, which changes the inode even when the bytes are equal, so
    // this tells a rewrite from no write. A file that is missing gives 0.
    const auto inode = [&f](const QString& name) {
        struct stat st {};
        return ::stat(QFile::encodeName(f.path(name)).constData(), &st) == 0 ? st.st_ino : 0;
    };
    const auto memoListBefore = inode(files::MemoList);
    const auto pictureListBefore = inode(files::PictureList);
    moveListsIntoJournal(f.dir(), {});
    QCOMPARE(inode(files::MemoList), memoListBefore);
    QVERIFY(inode(files::PictureList) != pictureListBefore);
    QCOMPARE(f.read(files::PictureList), QByteArray("\r\n"));
}

void TestJournal::moveRecordFinish_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("inPlace"); // how many of the named files exist, from the first
    QTest::addColumn<int>("memoLines");
    QTest::addColumn<int>("pictureLines");
    QTest::addColumn<MoveRecord::Finish>("finish");
    // The keys 10 and 11 follow each other, one memo and one picture, so one line in each list
    // matches this record.
    const QByteArray two = "M-0000000000000010-000000.jrn\nP-0000000000000011-abcdef.jrn";
    using F = MoveRecord::Finish;
    // As long as a named file is missing, the lists must still hold their lines, and the move can
    // be undone without loss.
    QTest::newRow("none in place") << two << 0 << 1 << 1 << F::Undo;
    QTest::newRow("some in place") << two << 1 << 1 << 1 << F::Undo;
    // Once every file is in place the journals hold all the items, so completing is right however
    // far the emptying of the lists had got.
    QTest::newRow("all in place, lists full") << two << 2 << 1 << 1 << F::Complete;
    QTest::newRow("all in place, memo list emptied") << two << 2 << 0 << 1 << F::Complete;
    QTest::newRow("all in place, both emptied") << two << 2 << 0 << 0 << F::Complete;
    // Neither way out works here: the lists are empty, yet one item has no file. The record is not
    // acted on.
    QTest::newRow("lists emptied before all in place") << two << 1 << 0 << 0 << F::Damaged;
    QTest::newRow("more lines than names") << two << 2 << 2 << 1 << F::Damaged;
    // Two memo names against two memo lines, both files in place: the gap from 10 to 12 is the
    // only thing wrong.
    QTest::newRow("keys not consecutive")
        << QByteArray("M-0000000000000010-000000.jrn\nM-0000000000000012-000000.jrn") << 2 << 2 << 0
        << F::Damaged;
}

// The complete-or-undo rule, one row per state.
void TestJournal::moveRecordFinish() {
    QFETCH(QByteArray, record);
    QFETCH(int, inPlace);
    QFETCH(int, memoLines);
    QFETCH(int, pictureLines);
    QFETCH(MoveRecord::Finish, finish);
    int asked = 0;
    // The callback says yes to the first inPlace questions. With 1, the first name exists and the
    // second does not, which relies on each name being asked about once and in order.
    const MoveRecord parsed(
        record, [&](const JournalName&) { return asked++ < inPlace; }, memoLines, pictureLines);
    QCOMPARE(parsed.finish(), finish);
    // A damaged record gives out no names, so a caller cannot move or delete files by them.
    QCOMPARE(parsed.names().size(), finish == MoveRecord::Finish::Damaged ? 0 : 2);
}

// Names from a record turn into file operations, so each must have the exact form of a journal
// name before it is used. One bad line spoils the whole record, even among good ones.
void TestJournal::moveRecordWithBadNamesChangesNothing_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("a path up") << QByteArray("../TamuMMa.dat");
    QTest::newRow("a path up among good names")
        << QByteArray("M-0000000000000010-000000.jrn\n../TamuMMa.dat");
    QTest::newRow("a path in the folder") << QByteArray("ripped/M-0000000000000010-000000.jrn");
    QTest::newRow("an absolute path") << QByteArray("/tmp/M-0000000000000010-000000.jrn");
    QTest::newRow("upper-case digits") << QByteArray("M-000000000000001A-000000.jrn");
    QTest::newRow("another suffix") << QByteArray("M-0000000000000010-000000.dat");
    QTest::newRow("a list's name") << QByteArray("TamuMM.dat");
    // Line breaks separate the names and do not end them, so a trailing one makes an empty second
    // name.
    QTest::newRow("an empty line") << QByteArray("M-0000000000000010-000000.jrn\n");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("bytes beyond ASCII") << QByteArray("M-\x82\xa0.jrn");
    QTest::newRow("a name that is not in place")
        << QByteArray("M-0000000000000010-000000.jrn\nM-0000000000000011-000000.jrn");
}

// A record a move did not write: set aside unchanged, the lists, the archive and the journal
// files as they were.
void TestJournal::moveRecordWithBadNamesChangesNothing() {
    QFETCH(QByteArray, record);
    testing::DataFiles f(testing::kInitialFiles);
    // Puts an entry into the list and the archive, so that a wrongly applied record would have
    // something to change.
    saveMemo(f.dir(), {1, 2, QStringLiteral("s")}, QStringLiteral("t"));
    Journal::create(f.dir(), kMemo);
    f.write(files::OpenItems + QStringLiteral("/moving"), record);
    const testing::Files before = everyFile(f);
    // The work happens in this constructor: taking the lock also deals with a record left behind,
    // and the object then reports what it set aside.
    const ListsLock lock(f.dir());
    QCOMPARE(lock.setAside(), QStringList{journalPath(f, QStringLiteral("damaged/moving"))});
    testing::Files after = everyFile(f);
    // Taking the entry out of the map checks its bytes and leaves the rest to be compared with the
    // earlier state, less the record at its old place.
    QCOMPARE(after.take(files::OpenItems + QStringLiteral("/damaged/moving")), record);
    testing::Files expected = before;
    expected.remove(files::OpenItems + QStringLiteral("/moving"));
    QCOMPARE(after, expected);
}

// Each temporary file of the move is closed once written: 1000 items at a limit of 256 open files.
void TestJournal::moveAtLowDescriptorLimit() {
    testing::DataFiles f(testing::kInitialFiles);
    QList<OpenItem> items;
    // Every fourth item is a picture, starting with the first: 250 pictures and 750 memos.
    for (int i = 0; i < 1000; ++i)
        items.append(i % 4 ? OpenItem(kMemo) : OpenItem(kPicture));
    // In a child again, so that the low limit does not affect the tests and checks of the parent.
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        // Holding one descriptor for each temporary file would run out before the 256th of the
        // 1000 items.
        const rlimit limit{256, 256};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        try {
            const ListsLock lock(f.dir());
            moveListsIntoJournal(f.dir(), items);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    const QStringList journals = unownedJournals(f.dir());
    QCOMPARE(journals.size(), 1000);
    // The first item passed in was a picture, yet a memo leads: the names sort memos ahead of
    // pictures.
    QCOMPARE(readJournal(f.dir(), journals.first()), OpenItem(kMemo));
    QCOMPARE(readJournal(f.dir(), journals.last()), OpenItem(kPicture));
    // A finished move removes its record; one left behind would make the next start finish or undo
    // it again.
    QVERIFY(!f.exists(files::OpenItems + QStringLiteral("/moving")));
}

// Runs without a GUI application object, so the tests need no display.
QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
