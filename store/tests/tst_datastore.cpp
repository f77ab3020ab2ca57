/*
 * Runs the data store against real files in a temporary folder and compares the bytes on disk with
 * what its functions return or raise. The tests go from single records and fixed-length text
 * records to whole saves, locking and handoffs between the programs. init() gives each test
 * function and each data row a fresh folder, and cleanup() checks it for leftover temporary files
 * before deleting it. The small helpers prepare files, read them back and turn a raised StoreError
 * into its kind.
 */
#include "store/datastore.h"
#include "store/handoff.h"
#include "store/openitem.h"
#include "store/storeerror.h"
#include "store/testing/datafiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace tamu::store;
using namespace Qt::StringLiterals;
using Kind = StoreError::Kind;

namespace {

// Stands for a file that is not there, in both directions: put() deletes the file for it and
// bytesOf() returns it. Table rows can thus tell a missing file from one of 0 bytes.
const QByteArray kMissing = "<missing>";

// Whether a process or thread is blocked waiting for a lock on path: the kernel lists each
// waiter in /proc/locks after "->", with the device and inode it waits for.
bool someoneWaitsForLock(const QString& path) {
    struct stat st {};
    QFile locks(u"/proc/locks"_s);
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !locks.open(QIODevice::ReadOnly))
        return false;
    // The colon before and the space after make the whole number match: inode 567 must not be
    // found in a line about 5678 or 1567.
    const QByteArray inode = ':' + QByteArray::number(qulonglong(st.st_ino)) + ' ';
    const QList<QByteArray> lines = locks.readAll().split('\n');
    return std::any_of(lines.begin(), lines.end(), [&inode](const QByteArray& line) {
        return line.contains("->") && line.contains(inode);
    });
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return kMissing;
    return file.readAll();
}

void put(const QString& path, const QByteArray& bytes) {
    if (bytes == kMissing) {
        QFile::remove(path);
        return;
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Hidden and system entries are included, so a temporary file left in the folder would make an
// exact comparison fail. The order is by name with capitals first, as the expected lists are
// written.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray spaces(qsizetype count) {
    return QByteArray(count, ' ');
}

// Fills to 1000 characters, as readTextRecord() returns a record, while record() fills to 1000
// bytes, as the file holds it. "メモ ﾒﾓ" is 5 characters but 7 bytes, so it gets 995 spaces here and
// 993 there. Neither takes an input longer than 1000.
QString padded(const QString& text) {
    return text + QString(1000 - text.size(), u' ');
}

QByteArray record(const QByteArray& bytes) {
    return bytes + spaces(1000 - bytes.size());
}

// Gives the kind of the StoreError that the operation raises. When nothing is raised the result is
// -1, which is no enumerator, so a comparison with an expected kind fails instead of passing by
// chance. Other exceptions go through.
template <typename F> Kind kindOf(F&& operation) {
    try {
        operation();
    } catch (const StoreError& e) {
        return e.kind();
    }
    return Kind(-1);
}

} // namespace

class TestDataStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void dataDirHasOneTrailingSlash_data();
    void dataDirHasOneTrailingSlash();
    void heldDataDirFollowsItsFolder();
    void recordFilesHoldExactBytes();
    void typedRecordsReadBack();
    void memoReadsColourWhereClockFails();
    void appendsListEntry_data();
    void appendsListEntry();
    void isEmptyListIsExactlyTwoBytes_data();
    void isEmptyListIsExactlyTwoBytes();
    void textRecord_data();
    void textRecord();
    void textRecordLeavesOtherRecordsAndLength();
    void textRecordGapIsSpaces();
    void textRecordErrors();
    void textRecordNamesBytesThatAreNoCharacter_data();
    void textRecordNamesBytesThatAreNoCharacter();
    void touchAndDeleteIgnoresCase();
    void touchAndDeleteOnBareNames();
    void copyDeleteAndLength();
    void saveCountsTheListsLines_data();
    void saveCountsTheListsLines();
    void writeFailureIsReported_data();
    void writeFailureIsReported();
    void savesMemo_data();
    void savesMemo();
    void saveMemoRefusesBeforeWriting();
    void memoIsSavedWhenItsCounterCannotBeWritten();
    void savePictureIntoEmptyList();
    void lockBlocksAnotherProcess();
    void handoffRoundTrip();
    void handoffFailures_data();
    void handoffFailures();
    void handOverRefusesBeforeAnnouncing();
    void listPositionRoundsAndClamps_data();
    void listPositionRoundsAndClamps();

private:
    QString file(const QString& name) const { return m_dir->filePath(name); }
    // Made from the folder's path and not held, so the paths it gives stay below m_dir and compare
    // equal to those of file().
    DataDir dataDir() const { return DataDir(m_dir->path()); }

    // A pointer, so that init() can put a new folder in place for each run and cleanup() can
    // delete the old one at a known moment.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDataStore::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestDataStore::cleanup() {
    // Whatever a test did, successful or failed writes leave no temporary file behind.
    const QStringList left =
        QDir(m_dir->path()).entryList({u".tamu-*"_s}, QDir::Files | QDir::Hidden);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
    m_dir.reset();
}

void TestDataStore::dataDirHasOneTrailingSlash_data() {
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("startDir");
    QTest::newRow("plain") << u"/home/a/Tamutoki"_s << u"/home/a/Tamutoki/"_s
                           << u"/home/a/Tamutoki"_s;
    QTest::newRow("trailing slash") << u"/home/a/"_s << u"/home/a/"_s << u"/home/a"_s;
    QTest::newRow("doubled slash") << u"/home/a//"_s << u"/home/a/"_s << u"/home/a"_s;
    // The root is the one row whose startDir() keeps the slash: without it the path would be
    // empty.
    QTest::newRow("root") << u"/"_s << u"/"_s << u"/"_s;
}

void TestDataStore::dataDirHasOneTrailingSlash() {
    QFETCH(QString, directory);
    QFETCH(QString, path);
    QFETCH(QString, startDir);
    const DataDir dir(directory);
    QCOMPARE(dir.path(), path);
    QCOMPARE(dir.startDir(), startDir);
    QCOMPARE(dir.file(files::Settings), path + u"Tamu.dat"_s);
    QCOMPARE(DataDir::current().startDir(), QDir::currentPath());
}

// The programs' data directory is held: renamed while a memo is open, its journal, its save and
// the messages of its errors follow the folder to its new name.
void TestDataStore::heldDataDirFollowsItsFolder() {
    const QString before = m_dir->filePath(u"before"_s);
    const QString after = m_dir->filePath(u"after"_s);
    QVERIFY(QDir().mkdir(before));
    for (auto it = testing::kInitialFiles.begin(); it != testing::kInitialFiles.end(); ++it)
        put(before + u'/' + it.key(), it.value());
    const DataDir dir = DataDir::held(before);
    // A held directory is reached by a path that does not contain the folder's name, which is why
    // a rename cannot break it. startDir() still gives the name for showing.
    QVERIFY(!dir.path().startsWith(before));
    QCOMPARE(dir.startDir(), before);
    OpenItemKeeper keeper(dir, OpenMemo{{1, 2, u"s"_s}, u"typed"_s}, std::nullopt);
    // Puts the journal on disk under the old name first, so that the later flush has to find an
    // existing journal again after the rename.
    keeper.flush();

    QVERIFY(QDir().rename(before, after));
    QCOMPARE(dir.startDir(), after);
    QCOMPARE(dir.placeOf(u"Tamunote"_s), after + u"/Tamunote"_s);
    keeper.setMemoText(u"typed after"_s);
    keeper.flush();
    const QStringList journals =
        QDir(after + u'/' + files::OpenItems).entryList({u"M-*.jrn"_s}, QDir::Files);
    // One journal, not two: the second flush went on with the journal made before the rename and
    // did not start another.
    QCOMPARE(journals.size(), 1);
    QCOMPARE(std::get<OpenMemo>(readJournal(dir, journals[0])).text.trimmed(), u"typed after"_s);
    QVERIFY(keeper.save());
    QCOMPARE(bytesOf(after + u'/' + files::MemoList), "1,2,\"s\"\r\n");
    QCOMPARE(readTextRecord(after + u'/' + files::MemoArchive, 1).trimmed(), u"typed after"_s);
    // A successful save leaves no journal behind, as the text now stands in the archive.
    QVERIFY(QDir(after + u'/' + files::OpenItems).entryList(QDir::Files).isEmpty());
    try {
        readTextRecord(dir.file(u"missing.dat"_s), 1);
        QFAIL("read a missing file");
    } catch (const StoreError& e) {
        // The file was opened through the held path, yet the error names the folder's present
        // place, because StoreError converts its paths when it is built.
        QCOMPARE(e.file(), after + u"/missing.dat"_s);
        QVERIFY2(e.message().contains(after + u"/missing.dat"_s), qPrintable(e.message()));
    }
}

void TestDataStore::recordFilesHoldExactBytes() {
    // The old content is longer than the new line and has a second line, so a write that merely
    // overwrote the beginning would leave a tail behind.
    put(file(files::Settings),
        "a much longer line that is replaced whole\r\nand a second line\r\n");
    writeSettings(file(files::Settings), SettingsRecord{});
    QCOMPARE(bytesOf(file(files::Settings)), QByteArray("500,500,\"\",1,1\r\n"));
    QCOMPARE(QFileInfo(file(files::Settings)).size(), 16);

    writeRecordLine(file(files::MemoCounter), {qint16(1)});
    QCOMPARE(bytesOf(file(files::MemoCounter)), QByteArray("1\r\n"));

    writeRecordLine(file(files::MemoList), fields(MemoEntry{-15, 4500, u"1997/09/23  12:00:00"_s}));
    QCOMPARE(bytesOf(file(files::MemoList)), QByteArray("-15,4500,\"1997/09/23  12:00:00\"\r\n"));

    // The comma inside the path is data: the quotes around the text keep it from being read as a
    // field separator.
    writeRecordLine(file(files::PictureList), fields(PictureEntry{u"/p/a, b.bmp"_s, 2220, 2055}));
    QCOMPARE(bytesOf(file(files::PictureList)), QByteArray("\"/p/a, b.bmp\",2220,2055\r\n"));

    writeRecordLine(file(files::Transfer), fields(MemoTransfer{1, -2, u"メモ"_s, 3}));
    QCOMPARE(bytesOf(file(files::Transfer)), QByteArray("1,-2,\"\x83\x81\x83\x82\",3\r\n"));

    // The transfer file held a full line a moment ago; touchEmpty() brings it back to the two
    // bytes that mean an empty list.
    touchEmpty(file(files::Transfer));
    QCOMPARE(bytesOf(file(files::Transfer)), QByteArray("\r\n"));

    QCOMPARE(entries(m_dir->path()),
             (QStringList{files::Settings, files::PictureList, files::MemoList, files::MemoCounter,
                          files::Transfer}));
}

void TestDataStore::typedRecordsReadBack() {
    const SettingsRecord settings{123.5, -45, u"/home/a/写真, 2 ｶﾒﾗ"_s, 3, 6};
    writeSettings(file(files::Settings), settings);
    QCOMPARE(readSettings(file(files::Settings)), settings);
    QCOMPARE(readMemoColor(file(files::Settings)), qint16(6));

    writeRecordLine(file(files::MemoCounter), {qint16(-32768)});
    QCOMPARE(bytesOf(file(files::MemoCounter)), QByteArray("-32768\r\n"));

    const MemoEntry memo{-32768, 32767, u"2024/01/02  3:04:05"_s};
    const PictureEntry picture{u"/p/a,b c.bmp"_s, 2220, -2055};
    const MemoTransfer transfer{10, 20, u"スタンプ"_s, 2};
    // Three kinds of record go into one file, with 3, 3 and 4 fields. Reading them back in the
    // same order shows that each reader takes exactly its own fields: one too many or too few
    // would shift the next record.
    addListEntry(file(u"list.dat"_s), fields(memo));
    addListEntry(file(u"list.dat"_s), fields(picture));
    addListEntry(file(u"list.dat"_s), fields(transfer));
    RecordReader reader = RecordReader::open(file(u"list.dat"_s));
    QCOMPARE(readMemoEntry(reader), memo);
    QCOMPARE(readPictureEntry(reader), picture);
    QCOMPARE(readMemoTransfer(reader), transfer);
    QVERIFY(reader.atEnd());
    QCOMPARE(kindOf([&] { readMemoEntry(reader); }), Kind::PastEnd);
    QCOMPARE(kindOf([&] { RecordReader::open(file(u"none.dat"_s)); }), Kind::MissingFile);
}

void TestDataStore::memoReadsColourWhereClockFails() {
    // The memo program takes fields 1, 2 and 4 as any value; the clock wants numbers.
    put(file(files::Settings), "x,\"y\",\"\",\"z\",4\r\n");
    QCOMPARE(readMemoColor(file(files::Settings)), qint16(4));
    // Byte 0x80 is no character, but it sits in field 3, which the colour does not need. The same
    // file makes readSettings() fail below, and at field 3, so the two numbers before it were
    // accepted.
    put(file(u"bytes.dat"_s), "1,2,\"\x80\",1,5\r\n");
    QCOMPARE(readMemoColor(file(u"bytes.dat"_s)), qint16(5));
    try {
        readSettings(file(u"bytes.dat"_s));
        QFAIL("no error");
    } catch (const StoreError& e) {
        QCOMPARE(e.kind(), Kind::Undecodable);
        QCOMPARE(e.file(), file(u"bytes.dat"_s));
        QCOMPARE(e.field(), 3);
    }
    try {
        readSettings(file(files::Settings));
        QFAIL("no error");
    } catch (const StoreError& e) {
        QCOMPARE(e.kind(), Kind::NotANumber);
        QCOMPARE(e.file(), file(files::Settings));
        QCOMPARE(e.line(), 1);
        QCOMPARE(e.field(), 1);
    }
}

void TestDataStore::appendsListEntry_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("wasEmpty");
    QTest::addColumn<QByteArray>("after");
    const QByteArray line = "1,2,\"s\"\r\n";
    // The two bytes of an empty list are replaced by the entry, not kept as a blank first line;
    // the returned true reports that case.
    QTest::newRow("empty list") << QByteArray("\r\n") << true << line;
    QTest::newRow("0-byte list") << QByteArray("") << false << line;
    QTest::newRow("missing list") << kMissing << false << line;
    QTest::newRow("one line") << QByteArray("5,6,\"t\"\r\n") << false << "5,6,\"t\"\r\n" + line;
    // Emptiness is judged by the length of two bytes, not by their values, so "ab" counts as an
    // empty list and is replaced.
    QTest::newRow("two bytes that are no line end") << QByteArray("ab") << true << line;
}

void TestDataStore::appendsListEntry() {
    QFETCH(QByteArray, before);
    QFETCH(bool, wasEmpty);
    QFETCH(QByteArray, after);
    put(file(files::MemoList), before);
    QCOMPARE(addListEntry(file(files::MemoList), fields(MemoEntry{1, 2, u"s"_s})), wasEmpty);
    QCOMPARE(bytesOf(file(files::MemoList)), after);
}

void TestDataStore::isEmptyListIsExactlyTwoBytes_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("empty");
    QTest::newRow("CR LF") << QByteArray("\r\n") << true;
    QTest::newRow("0 bytes") << QByteArray("") << false;
    QTest::newRow("one entry") << QByteArray("1,2,\"\"\r\n") << false;
    QTest::newRow("CR LF CR LF") << QByteArray("\r\n\r\n") << false;
}

void TestDataStore::isEmptyListIsExactlyTwoBytes() {
    QFETCH(QByteArray, content);
    QFETCH(bool, empty);
    put(file(files::Transfer), content);
    QCOMPARE(isEmptyList(file(files::Transfer)), empty);
    // A missing file raises an error and is not taken for an empty list, so a caller has to make
    // sure the file is there.
    QCOMPARE(kindOf([&] { isEmptyList(file(u"none.dat"_s)); }), Kind::MissingFile);
}

void TestDataStore::textRecord_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("readBack");

    QTest::newRow("10 characters")
        << 1 << u"0123456789"_s << record("0123456789") << padded(u"0123456789"_s);
    QString long1200;
    for (int i = 0; i < 1200; ++i)
        long1200 += QChar(u'a' + i % 26);
    QTest::newRow("1200 characters")
        << 1 << long1200 << long1200.left(1000).toLatin1() << long1200.left(1000);
    // Record n starts at byte (n - 1) * 1000. Writing record 3 into a new file gives 3000 bytes,
    // the first 2000 of them spaces.
    QTest::newRow("record 3") << 3 << u"third"_s << record("third") << padded(u"third"_s);
    QTest::newRow("japanese and half-width katakana")
        << 2 << u"メモ ﾒﾓ"_s << record("\x83\x81\x83\x82 \xd2\xd3") << padded(u"メモ ﾒﾓ"_s);
    QTest::newRow("line breaks, commas, quotes")
        << 1 << u"a,\"b\"\r\nc "_s << record("a,\"b\"\r\nc") << padded(u"a,\"b\"\r\nc"_s);

    const QString kana600(600, u'あ');
    QByteArray kana500Bytes;
    for (int i = 0; i < 500; ++i)
        kana500Bytes += "\x82\xa0";
    // 600 characters need 1200 bytes, and the first 500 fill the record exactly. Reading gives
    // those 500 and then 500 spaces, since the result is filled up to 1000 characters.
    QTest::newRow("over 1000 bytes cut by whole characters")
        << 1 << kana600 << kana500Bytes << padded(QString(500, u'あ'));
    const QString kana10 = padded(QString(10, u'あ'));
    QByteArray kana10Bytes;
    for (int i = 0; i < 10; ++i)
        kana10Bytes += "\x82\xa0";
    // A text that was read back and is saved again looks like this: 10 kana and 990 spaces, 1010
    // bytes in all. The last 10 spaces are dropped and the kana stay, so saving repeatedly loses
    // nothing.
    QTest::newRow("filling spaces give way first") << 1 << kana10 << record(kana10Bytes) << kana10;
    // One byte for "a" and 998 for 499 kana make 999. The next kana would need two bytes where one
    // is left, so a space fills the record.
    QTest::newRow("a double-byte character is never split")
        << 1 << u"a"_s + QString(999, u'あ') << record("a" + kana500Bytes.left(998))
        << padded(u"a"_s + QString(499, u'あ'));
}

void TestDataStore::textRecord() {
    QFETCH(int, number);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, readBack);
    const QString path = file(files::MemoArchive);
    writeTextRecord(path, number, text);
    const QByteArray content = bytesOf(path);
    QCOMPARE(content.size(), number * 1000);
    // The records before the one written were never set, and must hold spaces rather than zero
    // bytes.
    QCOMPARE(content.left((number - 1) * 1000), spaces((number - 1) * 1000));
    QCOMPARE(content.mid((number - 1) * 1000), bytes);
    QCOMPARE(readTextRecord(path, number), readBack);
}

void TestDataStore::textRecordLeavesOtherRecordsAndLength() {
    const QString path = file(files::MemoArchive);
    for (int n = 1; n <= 3; ++n)
        writeTextRecord(path, n, u"old %1"_s.arg(n));
    // The records are rewritten out of order, and the new text is shorter than the old. The file
    // must keep its 3000 bytes, and nothing of "old 2" may show behind "new".
    writeTextRecord(path, 2, u"new"_s);
    writeTextRecord(path, 1, u"first"_s);
    QCOMPARE(QFileInfo(path).size(), 3000);
    QCOMPARE(readTextRecord(path, 1), padded(u"first"_s));
    QCOMPARE(readTextRecord(path, 2), padded(u"new"_s));
    QCOMPARE(readTextRecord(path, 3), padded(u"old 3"_s));
}

void TestDataStore::textRecordGapIsSpaces() {
    const QString path = file(files::MemoArchive);
    // One and a half records: record 2 begins at byte 1000 and has 500 bytes, so the missing half
    // must come back as spaces.
    put(path, QByteArray(1500, 'x'));
    QCOMPARE(readTextRecord(path, 2), padded(QString(500, u'x'))); // a short last record
    QCOMPARE(readTextRecord(path, 7), padded(QString()));          // past the end
    // Record 3 begins at byte 2000 while the file ends at 1500. The system fills such a gap with
    // zero bytes when a write starts past the end, so the store has to write the 500 spaces
    // itself.
    writeTextRecord(path, 3, u"three"_s);
    const QByteArray content = bytesOf(path);
    QCOMPARE(content.size(), 3000);
    QCOMPARE(content.mid(1500, 500), spaces(500));
    QVERIFY(!content.contains('\0'));
}

void TestDataStore::textRecordErrors() {
    const QString path = file(files::MemoArchive);
    QCOMPARE(kindOf([&] { readTextRecord(path, 1); }), Kind::MissingFile);
    // The text is encoded before the file is opened for writing, so a refused text leaves no new
    // file, as the next check shows.
    QCOMPARE(kindOf([&] { writeTextRecord(path, 1, u"caf\u00e9"_s); }), Kind::Unencodable);
    QVERIFY(!fileExists(path));
    // Record numbers begin at 1; number 0 would put the record 1000 bytes before the start of the
    // file.
    QCOMPARE(kindOf([&] { writeTextRecord(path, 0, u"x"_s); }), Kind::OutOfRange);
    QVERIFY(!fileExists(path));
}

void TestDataStore::textRecordNamesBytesThatAreNoCharacter_data() {
    QTest::addColumn<QByteArray>("record2");
    QTest::addColumn<QString>("text"); // empty: an error is expected
    // After 34 letters the bad byte is the 35th of its record. With the 1000 bytes of record 1
    // before it, the message must give byte 1035, counted from 1 at the start of the file.
    QTest::newRow("0x80 in the middle") << record(QByteArray(34, 'a') + '\x80') << QString();
    QTest::newRow("a lead byte without its trail byte")
        << record(QByteArray(34, 'a') + "\x82 ") << QString();
    // A writer that cuts by bytes can leave half a character at the end of a record.
    QTest::newRow("a lead byte ends the record")
        << QByteArray(999, 'a') + '\x82' << QString(999, u'a') + u' ';
    // 0x9f can be a lead byte as well as a trail byte. Judged alone it would look like half a
    // character and be cut off; read from the front it completes 亜, and one space fills up to 1000
    // characters.
    QTest::newRow("a trail byte with a lead byte's value ends the record")
        << QByteArray(998, 'a') + "\x88\x9f" << QString(998, u'a') + u"亜 "_s;
}

void TestDataStore::textRecordNamesBytesThatAreNoCharacter() {
    QFETCH(QByteArray, record2);
    QFETCH(QString, text);
    const QString path = file(files::MemoArchive);
    // Record 1 is good and stays readable: bad bytes affect the reading of their own record, not
    // of the whole file.
    put(path, record("one") + record2);
    QCOMPARE(readTextRecord(path, 1), padded(u"one"_s));
    if (!text.isEmpty()) {
        QCOMPARE(readTextRecord(path, 2), text);
        return;
    }
    try {
        readTextRecord(path, 2);
        QFAIL("no error");
    } catch (const StoreError& e) {
        QCOMPARE(e.kind(), Kind::Undecodable);
        QCOMPARE(e.file(), path);
        QVERIFY2(e.message().contains(u"レコード 2, 1035 バイト目"_s), qPrintable(e.message()));
    }
}

void TestDataStore::touchAndDeleteIgnoresCase() {
    for (const QString& name : {u"OLD.BAK"_s, u"x.Bak"_s, u"tamubm.bak"_s, u"keep.dat"_s,
                                u"Tamu.dat"_s, u"bak"_s, u"a.bak.dat"_s})
        put(file(name), "data");
    QVERIFY(QDir(m_dir->path()).mkdir(u"folder.bak"_s));
    const DataDir dir = dataDir();
    // The touch makes a file that the pattern matches, so the delete cannot fail for want of one.
    // Of the names above, the three ending in .bak in whatever case go; "bak", "a.bak.dat" and the
    // directory stay.
    touchAndDelete(dir.file(files::MemoListBackup), dir.file(files::BackupPattern));
    QCOMPARE(entries(m_dir->path()), (QStringList{u"Tamu.dat"_s, u"a.bak.dat"_s, u"bak"_s,
                                                  u"folder.bak"_s, u"keep.dat"_s}));

    touchAndDelete(dir.file(files::MemoArchive), dir.file(files::MemoArchive));
    QVERIFY(!fileExists(dir.file(files::MemoArchive)));

    QVERIFY(QDir(m_dir->path()).mkdir(u"empty"_s));
    // Here the touched file lies outside the pattern's folder, so nothing matches and the error
    // comes. The touch is not undone: made.dat remains as an empty list.
    QCOMPARE(kindOf([&] { touchAndDelete(file(u"made.dat"_s), file(u"empty/*.bak"_s)); }),
             Kind::NothingToDelete);
    QCOMPARE(bytesOf(file(u"made.dat"_s)), QByteArray("\r\n"));
}

void TestDataStore::touchAndDeleteOnBareNames() {
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    // A failed check returns from the function at once. The guard restores the working directory
    // even then, so that later tests do not run in a deleted folder.
    auto restore = qScopeGuard([&] { QDir::setCurrent(before); });
    put(file(u"TamuMMA.bak"_s), "x");
    // The name touched differs in case from the file already there, so two files exist for a
    // moment, and the pattern must remove both.
    touchAndDelete(u"tamuMMA.bak"_s, u"*.bak"_s);
    touchAndDelete(u"TamuTMb.dat"_s, u"TamuTMb.dat"_s);
    QCOMPARE(entries(m_dir->path()), QStringList());
}

void TestDataStore::copyDeleteAndLength() {
    const QByteArray archive = "\x82\xa0" + spaces(998) + QByteArray(1000, 'z');
    put(file(files::MemoArchive), archive);
    // The old backup is longer than the archive, so the copy must replace it whole: 2000 bytes
    // afterwards, not 5000.
    put(file(files::MemoArchiveBackup), QByteArray(5000, 'o'));
    copyFile(file(files::MemoArchive), file(files::MemoArchiveBackup));
    QCOMPARE(bytesOf(file(files::MemoArchiveBackup)), archive);

    // A missing source is noticed before the target is changed, so the existing backup survives,
    // as the next check shows.
    QCOMPARE(kindOf([&] { copyFile(file(u"none.dat"_s), file(files::MemoArchiveBackup)); }),
             Kind::MissingFile);
    QCOMPARE(bytesOf(file(files::MemoArchiveBackup)), archive);

    QCOMPARE(QFileInfo(file(files::MemoArchive)).size(), 2000);
    deleteFile(file(files::MemoArchive));
    QVERIFY(!fileExists(file(files::MemoArchive)));
    QCOMPARE(kindOf([&] { deleteFile(file(files::MemoArchive)); }), Kind::NothingToDelete);
}

// The record number a save uses follows the list's lines, whatever the counter says.
void TestDataStore::saveCountsTheListsLines_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("recordNumber");
    QTest::newRow("0 bytes") << QByteArray("") << 1;
    QTest::newRow("empty list") << QByteArray("\r\n") << 1;
    QTest::newRow("two lines") << QByteArray("1,2,\"a\"\r\n3,4,\"b\"\r\n") << 3;
    // Text after the last CR LF counts as a line too, so the new memo gets number 3, as if the
    // line had been ended.
    QTest::newRow("last line without CR LF") << QByteArray("1,2,\"a\"\r\n3,4,\"b\"") << 3;
    // Without a CR LF the four bytes are a single line, which makes the new memo number 2.
    QTest::newRow("bare LF is no line end") << QByteArray("1\n2\n") << 2;
}

void TestDataStore::saveCountsTheListsLines() {
    QFETCH(QByteArray, content);
    QFETCH(int, recordNumber);
    const DataDir dir = dataDir();
    put(file(files::MemoList), content);
    // The counter is deliberately wrong: the save must not use the 9, and must overwrite it with
    // the number it took from the list.
    put(file(files::MemoCounter), "9\r\n");
    QCOMPARE(saveMemo(dir, {1, 2, u"s"_s}, u"t"_s), recordNumber);
    QCOMPARE(bytesOf(file(files::MemoCounter)), QByteArray::number(recordNumber) + "\r\n");
}

void TestDataStore::writeFailureIsReported_data() {
    QTest::addColumn<QString>("operation");
    for (const char* op : {"writeRecordLine", "addListEntry", "touchEmpty", "writeTextRecord",
                           "copyFile", "touchAndDelete", "saveMemo", "replace a directory"})
        QTest::newRow(op) << QString::fromLatin1(op);
}

void TestDataStore::writeFailureIsReported() {
    QFETCH(QString, operation);
    // We run as root, so a parent that is a regular file is what makes the system refuse.
    put(file(u"plain"_s), "I am a file");
    put(file(u"source.dat"_s), "x");
    // The path leads through a regular file, so creating, opening or renaming anything there is
    // refused, for root as well.
    const QString target = file(u"plain/Tamu.dat"_s);
    const std::map<QString, std::function<void()>> operations = {
        {u"writeRecordLine"_s, [&] { writeRecordLine(target, {qint16(1)}); }},
        {u"addListEntry"_s, [&] { addListEntry(target, {qint16(1)}); }},
        {u"touchEmpty"_s, [&] { touchEmpty(target); }},
        {u"writeTextRecord"_s, [&] { writeTextRecord(target, 1, u"x"_s); }},
        {u"copyFile"_s, [&] { copyFile(file(u"source.dat"_s), target); }},
        {u"touchAndDelete"_s, [&] { touchAndDelete(target, file(u"plain/*.bak"_s)); }},
        {u"saveMemo"_s, [&] { /* set below */ }},
        {u"replace a directory"_s, [&] { writeRecordLine(file(u"sub"_s), {qint16(1)}); }},
    };
    QString expectedFile = target;
    std::function<void()> run = operations.at(operation);
    if (operation == u"saveMemo"_s) {
        // The archive's name is taken by a directory: the save fails before the list changes.
        put(file(files::MemoList), "\r\n");
        QVERIFY(QDir(m_dir->path()).mkdir(files::MemoArchive));
        expectedFile = file(files::MemoArchive);
        run = [&] { saveMemo(dataDir(), MemoEntry{}, u"x"_s); };
    } else if (operation == u"replace a directory"_s) {
        // This time the parent is writable and the target itself is a directory, over which a file
        // cannot be renamed.
        QVERIFY(QDir(m_dir->path()).mkpath(u"sub/inner"_s));
        expectedFile = file(u"sub"_s);
    }
    try {
        run();
        QFAIL("no error");
    } catch (const StoreError& e) {
        QCOMPARE(e.kind(), Kind::WriteFailed);
        QCOMPARE(e.file(), expectedFile);
        QVERIFY2(e.message().contains(expectedFile), qPrintable(e.message()));
    }
    // The archive is written before the list. A save that fails at the archive therefore leaves no
    // list line without its text.
    if (operation == u"saveMemo"_s)
        QCOMPARE(bytesOf(file(files::MemoList)), QByteArray("\r\n"));
}

void TestDataStore::savesMemo_data() {
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QByteArray>("counter");
    QTest::addColumn<int>("memoCount");
    QTest::addColumn<QByteArray>("listAfter");

    const QByteArray line1 = "1,1,\"one\"\r\n";
    const QByteArray line2 = "2,2,\"two\"\r\n";
    const QByteArray added = "-30,40,\"new\"\r\n";
    QTest::newRow("empty list, counter ignored")
        << QByteArray("\r\n") << QByteArray("7\r\n") << 1 << added;
    QTest::newRow("empty list, no counter") << QByteArray("\r\n") << kMissing << 1 << added;
    QTest::newRow("two lines, counter 2")
        << line1 + line2 << QByteArray("2\r\n") << 3 << line1 + line2 + added;
    QTest::newRow("two lines, no counter")
        << line1 + line2 << kMissing << 3 << line1 + line2 + added;
    QTest::newRow("two lines, garbage counter")
        << line1 + line2 << QByteArray("zz\r\n") << 3 << line1 + line2 + added;
    QTest::newRow("two lines, 0-byte counter")
        << line1 + line2 << QByteArray("") << 3 << line1 + line2 + added;
    QTest::newRow("two lines, counter disagrees")
        << line1 + line2 << QByteArray("9\r\n") << 3 << line1 + line2 + added;
    // With 0 bytes there is no placeholder to replace; the line is appended to nothing, and the
    // memo still becomes number 1.
    QTest::newRow("0-byte list is no empty list")
        << QByteArray("") << QByteArray("5\r\n") << 1 << added;
    QTest::newRow("missing list, missing counter") << kMissing << kMissing << 1 << added;
}

void TestDataStore::savesMemo() {
    QFETCH(QByteArray, list);
    QFETCH(QByteArray, counter);
    QFETCH(int, memoCount);
    QFETCH(QByteArray, listAfter);
    const DataDir dir = dataDir();
    put(dir.file(files::MemoList), list);
    put(dir.file(files::MemoCounter), counter);
    // The archive already holds four records, as after memos were removed from the list. The save
    // must overwrite the one with its own number and leave the other three and the length alone.
    for (int n = 1; n <= 4; ++n)
        writeTextRecord(dir.file(files::MemoArchive), n, u"old %1"_s.arg(n));

    // Quotes and line breaks are allowed in a memo's text, since it goes into a fixed-length
    // record. In a list entry a quote would end the field early, which is why the next test
    // expects an error for one.
    const QString text = u"新しいメモ\r\nline, \"two\""_s;
    QCOMPARE(saveMemo(dir, MemoEntry{-30, 40, u"new"_s}, text), memoCount);

    QCOMPARE(bytesOf(dir.file(files::MemoList)), listAfter);
    QCOMPARE(bytesOf(dir.file(files::MemoCounter)), QByteArray::number(memoCount) + "\r\n");
    QCOMPARE(QFileInfo(dir.file(files::MemoArchive)).size(), 4000);
    for (int n = 1; n <= 4; ++n)
        QCOMPARE(readTextRecord(dir.file(files::MemoArchive), n),
                 padded(n == memoCount ? text : u"old %1"_s.arg(n)));
}

void TestDataStore::saveMemoRefusesBeforeWriting() {
    const DataDir dir = dataDir();
    put(dir.file(files::MemoList), "1,1,\"one\"\r\n");
    put(dir.file(files::MemoCounter), "1\r\n");
    QCOMPARE(kindOf([&] { saveMemo(dir, MemoEntry{}, u"a€"_s); }), Kind::Unencodable);
    QCOMPARE(kindOf([&] {
                 saveMemo(dir, MemoEntry{0, 0, u"\"q\""_s}, u"a"_s);
             }),
             Kind::QuoteInText);
    // The second attempt had a text that could be stored, yet no archive was made: the entry too
    // is checked before the first write.
    QCOMPARE(entries(m_dir->path()), (QStringList{files::MemoList, files::MemoCounter}));
    QCOMPARE(bytesOf(dir.file(files::MemoList)), QByteArray("1,1,\"one\"\r\n"));
    QCOMPARE(bytesOf(dir.file(files::MemoCounter)), QByteArray("1\r\n"));
}

void TestDataStore::memoIsSavedWhenItsCounterCannotBeWritten() {
    // The memo's line and record are in place: it is saved, and the counter follows the list
    // at the next save.
    const DataDir dir = dataDir();
    put(dir.file(files::MemoList), "1,1,\"one\"\r\n");
    // A directory under the counter's name makes writing the counter fail, while the list and the
    // archive can still be written.
    QVERIFY(QDir(m_dir->path()).mkdir(files::MemoCounter));
    // The failure is reported as a warning, not raised. This keeps it out of the log and makes the
    // test fail if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(files::MemoCounter));
    QCOMPARE(saveMemo(dir, MemoEntry{2, 2, u"two"_s}, u"second"_s), 2);
    QCOMPARE(bytesOf(dir.file(files::MemoList)), QByteArray("1,1,\"one\"\r\n2,2,\"two\"\r\n"));
    QCOMPARE(readTextRecord(dir.file(files::MemoArchive), 2), padded(u"second"_s));

    QVERIFY(QDir(m_dir->path()).rmdir(files::MemoCounter));
    // The list now has two lines, so the save gives 3 although no counter was ever written, and
    // the counter comes back with the right value.
    QCOMPARE(saveMemo(dir, MemoEntry{3, 3, u"three"_s}, u"third"_s), 3);
    QCOMPARE(bytesOf(dir.file(files::MemoCounter)), QByteArray("3\r\n"));
}

void TestDataStore::savePictureIntoEmptyList() {
    const DataDir dir = dataDir();
    put(dir.file(files::PictureList), "\r\n");
    const PictureEntry picture{u"/home/a/写真, 1.bmp"_s, -100, 32767};
    savePicture(dir, picture);
    // The same picture again: the first save replaced the empty list's two bytes, this one
    // appends, and equal entries are both kept.
    savePicture(dir, picture);
    RecordReader reader = RecordReader::open(dir.file(files::PictureList));
    QCOMPARE(readPictureEntry(reader), picture);
    QCOMPARE(readPictureEntry(reader), picture);
    QVERIFY(reader.atEnd());
}

void TestDataStore::lockBlocksAnotherProcess() {
    const DataDir dir = dataDir();
    const QByteArray marker = QFile::encodeName(file(u"child-locked"_s));
    // Holds the child back until the parent has the lock. Nothing is sent: closing the last write
    // end ends the child's read.
    int gate[2];
    QCOMPARE(pipe(gate), 0);
    // The child is forked before the lock is taken: a forked copy of the lock's descriptor
    // would hold the lock itself.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        alarm(30); // never outlive a broken test
        ::close(gate[1]);
        // The child has closed its own copy of the write end above; with that copy open, this read
        // would wait for itself and not return.
        char c;
        (void)!::read(gate[0], &c, 1);
        DataDirLock childLock(dir);
        // The marker is created after the lock was obtained, so its presence tells the parent that
        // the child got through.
        FILE* f = std::fopen(marker.constData(), "w");
        // Leaves without running destructors or exit handlers: the child has a copy of the test's
        // objects, and a normal exit could delete the temporary folder under the parent.
        _exit(f ? 0 : 1);
    }
    ::close(gate[0]);
    // An optional lets the lock be taken after the fork and released in the middle of the
    // function, while the child is waiting.
    std::optional<DataDirLock> lock;
    lock.emplace(dir);
    ::close(gate[1]);

    // The kernel lists the child as waiting for the directory's lock: it tried, and blocks.
    QTRY_VERIFY(someoneWaitsForLock(dir.path()));
    int status = 0;
    // With WNOHANG the result 0 means that the child is still running. Together with the absent
    // marker it shows that the lock held it back.
    QCOMPARE(waitpid(child, &status, WNOHANG), 0);
    QVERIFY(!QFile::exists(file(u"child-locked"_s)));

    lock.reset();
    // Waits for the child to end, so the marker is looked for after it had its chance to be
    // written. The exit status tells whether the file could be made.
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QVERIFY(QFile::exists(file(u"child-locked"_s)));
    QFile::remove(file(u"child-locked"_s));
    QCOMPARE(entries(m_dir->path()), QStringList()); // the lock itself created nothing
}

void TestDataStore::handoffRoundTrip() {
    const DataDir dir = dataDir();
    touchEmpty(dir.file(files::Transfer));
    // An empty transfer file means that nothing was handed over, and is answered with no value
    // instead of an error.
    QVERIFY(!takeMemoHandoff(dir)); // the memo-text transfer file is not needed then
    QVERIFY(!takePictureHandoff(dir));

    const MemoTransfer transfer{-15, 4800, u"1997/09/23  12:34:56"_s, 2};
    handOverMemo(dir, transfer, u"二番目, \"text\"\r\n"_s);
    const auto memo = takeMemoHandoff(dir);
    QVERIFY(memo);
    QCOMPARE(memo->transfer, transfer);
    // The text travels as a single text record, so the receiver gets it filled with spaces to 1000
    // characters, not in its original length.
    QCOMPARE(memo->text, padded(u"二番目, \"text\"\r\n"_s));
    QCOMPARE(QFileInfo(dir.file(files::MemoTextTransfer)).size(), 1000);

    const PictureTransfer picture{u"/p/a, b.bmp"_s, 2220, 2055};
    // Uses the same transfer file as the memo before it; the new line must replace the memo's, or
    // the picture reader would meet a number where it wants a path.
    handOverPicture(dir, picture);
    QCOMPARE(takePictureHandoff(dir), std::optional<PictureTransfer>(picture));
}

void TestDataStore::handoffFailures_data() {
    QTest::addColumn<QByteArray>("transfer");
    QTest::addColumn<bool>("withText");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<Kind>("kind");
    // A file of 0 bytes is not an empty list, which has two. It is read as a record, and the first
    // field is already past the end.
    QTest::newRow("memo: 0-byte transfer") << QByteArray("") << true << false << Kind::PastEnd;
    QTest::newRow("memo: missing transfer") << kMissing << true << false << Kind::MissingFile;
    QTest::newRow("memo: no text file")
        << QByteArray("1,2,\"s\",1\r\n") << false << false << Kind::MissingFile;
    // A picture's line begins with a path where a memo's has a number, so the mix-up is noticed at
    // the first field.
    QTest::newRow("memo: picture line")
        << QByteArray("\"/p.bmp\",1,2\r\n") << true << false << Kind::NotANumber;
    QTest::newRow("picture: 0-byte transfer") << QByteArray("") << false << true << Kind::PastEnd;
    QTest::newRow("picture: missing transfer") << kMissing << false << true << Kind::MissingFile;
}

void TestDataStore::handoffFailures() {
    QFETCH(QByteArray, transfer);
    QFETCH(bool, withText);
    QFETCH(bool, picture);
    QFETCH(Kind, kind);
    const DataDir dir = dataDir();
    put(dir.file(files::Transfer), transfer);
    if (withText)
        writeTextRecord(dir.file(files::MemoTextTransfer), 1, u"text"_s);
    QCOMPARE(kindOf([&] {
                 if (picture)
                     takePictureHandoff(dir);
                 else
                     takeMemoHandoff(dir);
             }),
             kind);
}

void TestDataStore::handOverRefusesBeforeAnnouncing() {
    const DataDir dir = dataDir();
    touchEmpty(dir.file(files::Transfer));
    // The cat emoji has no code in the code page. The transfer file must still be empty
    // afterwards, since a line there would announce a memo whose text was never written.
    QCOMPARE(kindOf([&] { handOverMemo(dir, MemoTransfer{}, u"\U0001F431"_s); }),
             Kind::Unencodable);
    QVERIFY(isEmptyList(dir.file(files::Transfer)));
    QVERIFY(!fileExists(dir.file(files::MemoTextTransfer)));
}

void TestDataStore::listPositionRoundsAndClamps_data() {
    QTest::addColumn<double>("twips");
    QTest::addColumn<int>("position");
    // A half goes to the even neighbour: 2.5 gives 2, and so does 1.5 in the next row. Rounding
    // halves up would give 3 here.
    QTest::newRow("half to even, down") << 2.5 << 2;
    QTest::newRow("half to even, up") << 1.5 << 2;
    QTest::newRow("negative half") << -0.5 << 0;
    QTest::newRow("plain") << 2280.4 << 2280;
    QTest::newRow("far right") << 40000.0 << 32767;
    // Rounding gives 32768, one more than 16 bits can hold, so the limit has to apply to the
    // rounded value. Checking just the input against the range could let the overflow through.
    QTest::newRow("rounds past the top") << 32767.5 << 32767;
    QTest::newRow("far left") << -1e9 << -32768;
}

void TestDataStore::listPositionRoundsAndClamps() {
    QFETCH(double, twips);
    QFETCH(int, position);
    QCOMPARE(int(toListPosition(twips)), position);
}

// Starts the tests with a QCoreApplication, so they run without a display.
QTEST_GUILESS_MAIN(TestDataStore)
#include "tst_datastore.moc"
