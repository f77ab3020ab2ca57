// What the store's writes do to modes and to data files that are symbolic links.
#include "store/datastore.h"
#include "store/storeerror.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>

using namespace tamu::store;
using namespace Qt::StringLiterals;

namespace {

// Stands for "no file" on both sides: put then creates nothing, and modeOf returns it when stat
// fails. Being negative, it can't collide with a real mode, which modeOf masks to 0..07777.
constexpr int kMissing = -1;

// A file that can't be opened gives "<missing>" and not empty bytes, so a comparison tells a lost
// file from an emptied one.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Returns void because QVERIFY and QCOMPARE leave the enclosing function with a bare return. A
// failure in here is recorded, but the calling test runs on.
void put(const QString& path, const QByteArray& bytes, int mode) {
    // Removing first gives a fresh file whatever was there before. An old file of mode 0444, or a
    // link, would otherwise get in the way of the open or redirect it.
    QFile::remove(path);
    if (mode == kMissing)
        return;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    // chmod sets the mode exactly, whereas a mode given at creation is cut by the umask. It comes
    // after the write because a mode such as 0444 would stop an ordinary user from opening the
    // file for writing.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

// stat follows links, so for a link this is the mode of the file it leads to. The mask drops the
// file type bits and keeps the permission, set-id and sticky bits.
int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return kMissing;
    return int(st.st_mode & 07777);
}

// lstat looks at the link itself, so a link whose target doesn't exist still counts. A missing
// path gives false.
bool isLink(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Hidden and System are needed to see leftovers: without them dot files and links to missing files
// would be left out. Sorting by name lets the tests compare whole lists.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The bytes that the "append" write produces for 1, 2, "a". Appending to a list that already holds
// kLine must therefore give kLine + kLine.
const QByteArray kLine = "1,2,\"a\"\r\n";
// One archive record: "r" padded with spaces to 1000 bytes. Records count from 1, so writing "r"
// as record 2 behind this one gives kRecord + kRecord, 2000 bytes.
const QByteArray kRecord = "r" + QByteArray(999, ' ');

// One kind of write on path; the source of a copy is "source.dat" beside path.
using Write = std::function<void(const QString& path)>;

// The keys are the strings in the "write" column of the data tables. The tests look them up with
// at(), which throws on a name that isn't here, so a new write needs an entry before a row can use
// it.
const std::map<QString, Write>& writes() {
    static const std::map<QString, Write> all = {
        {u"rewrite"_s, [](const QString& p) { writeRecordLine(p, {qint16(7)}); }},
        {u"touch empty"_s, [](const QString& p) { touchEmpty(p); }},
        {u"append"_s,
         [](const QString& p) {
             addListEntry(p, {qint16(1), qint16(2), u"a"_s});
         }},
        {u"text record"_s, [](const QString& p) { writeTextRecord(p, 2, u"r"_s); }},
        {u"backup"_s,
         [](const QString& p) { copyFile(QFileInfo(p).dir().filePath(u"source.dat"_s), p); }},
    };
    return all;
}

} // namespace

class TestPrivacy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Under 022 a file created with 0666 ends up 0644, so a store that left new files to the umask
    // would fail the rows that expect 0600.
    void initTestCase() {
        // A mode of 0600 must come from the store, not from a strict umask.
        m_oldMask = ::umask(022);
    }
    void cleanupTestCase() { ::umask(m_oldMask); }
    void init();

    void modes_data();
    void modes();
    void writesGoThroughLinks_data();
    void writesGoThroughLinks();
    void backupOfALinkIsARegularFile();
    void saveMemoThroughLinks();
    void newDataFilesAreTheOwnersAlone();
    void touchAndDeleteLeavesALinksFileAlone();

private:
    // The data directory under test; m_elsewhere is the folder outside it that the links lead to.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_elsewhere;
    mode_t m_oldMask = 022;
};

// Qt Test runs this before every data row, so no row sees another's files. Assigning a new
// QTemporaryDir destroys the previous one, which removes its folder.
void TestPrivacy::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_elsewhere = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid() && m_elsewhere->isValid());
}

// Writes to an existing file must keep that file's mode, a new file must get 0600, and a backup
// must take its source's mode. sourceMode matters to the backup rows only; the others carry 0.
void TestPrivacy::modes_data() {
    QTest::addColumn<QString>("write");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("mode"); // of the file before, kMissing when there is none
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("expected");
    QTest::newRow("rewrite keeps 0600") << u"rewrite"_s << kLine << 0600 << 0 << 0600;
    QTest::newRow("rewrite keeps 0640") << u"rewrite"_s << kLine << 0640 << 0 << 0640;
    // An ordinary user can't open a 0444 file for writing, yet the rewrite must get through
    // without throwing and leave 0444 behind.
    QTest::newRow("rewrite keeps 0444") << u"rewrite"_s << kLine << 0444 << 0 << 0444;
    QTest::newRow("touch keeps 0600") << u"touch empty"_s << kLine << 0600 << 0 << 0600;
    QTest::newRow("append keeps 0600") << u"append"_s << kLine << 0600 << 0 << 0600;
    QTest::newRow("append to an empty list keeps 0600")
        << u"append"_s << QByteArray("\r\n") << 0600 << 0 << 0600;
    QTest::newRow("text record keeps 0640") << u"text record"_s << kRecord << 0640 << 0 << 0640;
    QTest::newRow("backup takes its source's 0600")
        << u"backup"_s << QByteArray() << kMissing << 0600 << 0600;
    // Here the old mode must not survive: keeping 0644 would show others a copy of a 0600 file.
    QTest::newRow("backup over a 0644 file takes its source's 0600")
        << u"backup"_s << kLine << 0644 << 0600 << 0600;
    QTest::newRow("backup takes its source's 0640")
        << u"backup"_s << QByteArray() << kMissing << 0640 << 0640;
    QTest::newRow("new by rewrite") << u"rewrite"_s << QByteArray() << kMissing << 0 << 0600;
    QTest::newRow("new by touch") << u"touch empty"_s << QByteArray() << kMissing << 0 << 0600;
    QTest::newRow("new by append") << u"append"_s << QByteArray() << kMissing << 0 << 0600;
    QTest::newRow("new by text record")
        << u"text record"_s << QByteArray() << kMissing << 0 << 0600;
}

void TestPrivacy::modes() {
    QFETCH(QString, write);
    QFETCH(QByteArray, before);
    QFETCH(int, mode);
    QFETCH(int, sourceMode);
    QFETCH(int, expected);
    const QString path = m_dir->filePath(u"Tamu.dat"_s);
    // For kMissing this leaves no file at all, so the write has to create it.
    put(path, before, mode);
    if (write == u"backup"_s)
        put(m_dir->filePath(u"source.dat"_s), kLine, sourceMode);
    writes().at(write)(path);
    // Compared as octal text, so that a failure prints 600 and not 384.
    QCOMPARE(QString::number(modeOf(path), 8), QString::number(expected, 8));
}

// linkTarget is a marker and not a finished path: "../" asks for a relative link, "chain" for a
// link that leads to a second link, and any other value leaves the absolute path of the target.
void TestPrivacy::writesGoThroughLinks_data() {
    QTest::addColumn<QString>("write");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("linkTarget"); // relative to the data directory
    QTest::addColumn<QByteArray>("expected");
    const QString outside = u"../"_s; // completed with the other folder's name in the test
    QTest::newRow("rewrite") << u"rewrite"_s << kLine << outside << QByteArray("7\r\n");
    QTest::newRow("touch empty") << u"touch empty"_s << kLine << outside << QByteArray("\r\n");
    QTest::newRow("append") << u"append"_s << kLine << outside << kLine + kLine;
    QTest::newRow("append to an empty list")
        << u"append"_s << QByteArray("\r\n") << outside << kLine;
    QTest::newRow("text record") << u"text record"_s << kRecord << outside << kRecord + kRecord;
    // The old record must be gone completely: the target ends up with the few bytes of source.dat,
    // not with those bytes laid over the first part of 1000.
    QTest::newRow("backup") << u"backup"_s << kRecord << outside << kLine;
    QTest::newRow("rewrite, absolute link")
        << u"rewrite"_s << kLine << QString() << QByteArray("7\r\n");
    QTest::newRow("rewrite, a link to a link")
        << u"rewrite"_s << kLine << u"chain"_s << QByteArray("7\r\n");
    // The link dangles before the write, which has to create the file at the far end and not put
    // one in the link's place.
    QTest::newRow("rewrite, a link to no file yet")
        << u"rewrite"_s << QByteArray() << outside << QByteArray("7\r\n");
}

void TestPrivacy::writesGoThroughLinks() {
    QFETCH(QString, write);
    QFETCH(QByteArray, before);
    QFETCH(QString, linkTarget);
    QFETCH(QByteArray, expected);
    const QString target = m_elsewhere->filePath(u"kept.dat"_s);
    // An empty "before" means no target file. Otherwise the mode is 0640, which differs from the
    // 0600 of new files, so a target that was recreated with the default mode is noticed.
    const int mode = before.isEmpty() ? kMissing : 0640;
    put(target, before, mode);
    put(m_dir->filePath(u"source.dat"_s), kLine, 0600);

    const QString path = m_dir->filePath(u"TamuMM.dat"_s);
    QString linkText = target;
    // A relative link is resolved from the folder that holds it, not from the working directory.
    // This works because both temporary folders are created in the same parent.
    if (linkTarget == u"../"_s)
        linkText = u"../"_s + QFileInfo(m_elsewhere->path()).fileName() + u"/kept.dat"_s;
    if (linkTarget == u"chain"_s) {
        // The path becomes TamuMM.dat -> link.dat -> kept.dat. The write must reach kept.dat and
        // leave both links in place.
        QVERIFY(QFile::link(target, m_elsewhere->filePath(u"link.dat"_s)));
        linkText = m_elsewhere->filePath(u"link.dat"_s);
    }
    QCOMPARE(
        ::symlink(QFile::encodeName(linkText).constData(), QFile::encodeName(path).constData()), 0);
    // Taken once the link and source.dat exist, so whatever differs after the write was added or
    // removed by it.
    const QStringList dataDirBefore = entries(m_dir->path());

    writes().at(write)(path);

    QVERIFY2(isLink(path), "the link was replaced");
    // readlink doesn't add a terminating zero. The zeroed buffer and the size less one guarantee
    // that decodeName finds an end.
    char readBack[4096] = {};
    QVERIFY(::readlink(QFile::encodeName(path).constData(), readBack, sizeof readBack - 1) > 0);
    QCOMPARE(QFile::decodeName(readBack), linkText);
    QCOMPARE(bytesOf(target), expected);
    // A target that didn't exist gets 0600, a backup takes the 0600 of source.dat, and the other
    // writes keep 0640.
    QCOMPARE(QString::number(modeOf(target), 8), QString::number(mode == kMissing       ? 0600
                                                                 : write == u"backup"_s ? 0600
                                                                                        : mode,
                                                                 8));
    // Nothing left behind: no temporary file beside the target or in the data directory.
    QCOMPARE(entries(m_dir->path()), dataDirBefore);
    QStringList expectedElsewhere = {u"kept.dat"_s};
    if (linkTarget == u"chain"_s)
        expectedElsewhere.append(u"link.dat"_s);
    QCOMPARE(entries(m_elsewhere->path()), expectedElsewhere);
}

// A link as the source is followed for its bytes and mode but isn't copied as a link. Otherwise
// the backup would change along with the file it should preserve.
void TestPrivacy::backupOfALinkIsARegularFile() {
    const QString target = m_elsewhere->filePath(u"archive.dat"_s);
    put(target, kRecord, 0600);
    const QString source = m_dir->filePath(u"TamuMMa.dat"_s);
    QVERIFY(QFile::link(target, source));
    const QString backup = m_dir->filePath(u"TamuMMA.bak"_s);
    copyFile(source, backup);
    QVERIFY(!isLink(backup));
    QCOMPARE(bytesOf(backup), kRecord);
    QCOMPARE(QString::number(modeOf(backup), 8), u"600"_s);
    QVERIFY(isLink(source));
    QCOMPARE(bytesOf(target), kRecord);
}

void TestPrivacy::saveMemoThroughLinks() {
    // The list, counter and archive all kept in another folder: a memo saved twice, the first
    // time into an empty list (a rewrite) and then appended.
    const DataDir dir(m_dir->path());
    for (const QString& name : {files::MemoList, files::MemoCounter, files::MemoArchive}) {
        put(m_elsewhere->filePath(name), name == files::MemoList ? "\r\n" : "1\r\n", 0640);
        QVERIFY(QFile::link(m_elsewhere->filePath(name), dir.file(name)));
    }
    QCOMPARE(saveMemo(dir, {1, 2, u"a"_s}, u"one"_s), 1);
    QCOMPARE(saveMemo(dir, {1, 2, u"a"_s}, u"two"_s), 2);
    for (const QString& name : {files::MemoList, files::MemoCounter, files::MemoArchive}) {
        QVERIFY2(isLink(dir.file(name)), qPrintable(name));
        QCOMPARE(modeOf(m_elsewhere->filePath(name)), 0640);
    }
    // Both memos are lines in the list, the counter holds the last number returned, 2, and record
    // 2 of the archive is the second text, trimmed of its padding. All are read from the other
    // folder, so the writes did arrive there.
    QCOMPARE(bytesOf(m_elsewhere->filePath(files::MemoList)), kLine + kLine);
    QCOMPARE(bytesOf(m_elsewhere->filePath(files::MemoCounter)), QByteArray("2\r\n"));
    QCOMPARE(readTextRecord(m_elsewhere->filePath(files::MemoArchive), 2).trimmed(), u"two"_s);
}

void TestPrivacy::newDataFilesAreTheOwnersAlone() {
    const DataDir dir(m_dir->path());
    saveMemo(dir, {1, 2, u"a"_s}, u"one"_s);
    savePicture(dir, {u"/p.bmp"_s, 1, 2});
    // The first argument is the file to touch, the second the pattern to delete. The list compared
    // below has no room for a .bak file, so it must be gone again.
    touchAndDelete(dir.file(u"tamumm.bak"_s), dir.file(u"*.bak"_s));
    for (const QString& name : entries(m_dir->path()))
        QCOMPARE(QString::number(modeOf(dir.file(name)), 8), u"600"_s);
    QCOMPARE(entries(m_dir->path()), (QStringList{files::PictureList, files::MemoList,
                                                  files::MemoArchive, files::MemoCounter}));
}

void TestPrivacy::touchAndDeleteLeavesALinksFileAlone() {
    // Deleting a link deletes the link; the file it led to is not emptied on the way.
    const QString target = m_elsewhere->filePath(u"kept.dat"_s);
    put(target, kRecord, 0600);
    const QString link = m_dir->filePath(u"TamuMMa.dat"_s);
    QVERIFY(QFile::link(target, link));
    touchAndDelete(link, link);
    // exists follows links and is false for a dangling one too, so isLink is needed to show that
    // the link itself has gone.
    QVERIFY(!QFileInfo::exists(link) && !isLink(link));
    QCOMPARE(bytesOf(target), kRecord);
}

QTEST_GUILESS_MAIN(TestPrivacy)
#include "tst_privacy.moc"
