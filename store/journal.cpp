#include "journal.h"

#include "codepage.h"
#include "datastore.h"
#include "fileio.h"
#include "handoff.h"
#include "storeerror.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tamu::store {

namespace {

using Kind = StoreError::Kind;

const QString kSuffix = QStringLiteral(".jrn");
constexpr QChar kMemoMark = u'M';
constexpr QChar kPictureMark = u'P';

using detail::fail;
using detail::Fd;
using detail::Temporary;

Fd openNoFollow(const QString& path, int flags) {
    return Fd(detail::openFile(path, flags | O_NOFOLLOW));
}

QString folderOf(const DataDir& dir) {
    return dir.file(files::OpenItems) + QLatin1Char('/');
}

const QString& ensureFolder(const QString& folder) {
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        fail(Kind::WriteFailed, folder, errno);
    return folder;
}

QString ensureFolder(const DataDir& dir) {
    return ensureFolder(folderOf(dir));
}

// Takes the lock without waiting; true only when the name still leads to the file locked, so
// a lock taken on a file its owner has just renamed a new one over counts for nothing.
bool lockIfCurrent(int fd, const QString& path) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        return true;
    ::flock(fd, LOCK_UN);
    return false;
}

void discard(const Temporary& temporary) {
    ::unlink(QFile::encodeName(temporary.path).constData());
}

// A new file in folder under a temporary name, locked, holding content. The caller renames it
// in or removes it.
Temporary writeTemporary(const QString& folder, const QByteArray& content, bool sync) {
    Temporary temporary = detail::createTemporary(folder);
    if (!temporary.fd.valid())
        fail(Kind::WriteFailed, folder, errno);
    try {
        detail::writeAll(temporary.fd.get(), content, temporary.path);
        if (sync && ::fsync(temporary.fd.get()) != 0)
            fail(Kind::WriteFailed, temporary.path, errno);
    } catch (...) {
        discard(temporary);
        throw;
    }
    return temporary;
}

void renameIn(const Temporary& temporary, const QString& path) {
    if (::rename(QFile::encodeName(temporary.path).constData(),
                 QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        discard(temporary);
        fail(Kind::WriteFailed, path, error);
    }
}

QChar markOf(const OpenItem& item) {
    return std::holds_alternative<OpenMemo>(item) ? kMemoMark : kPictureMark;
}

// "M-<creation time, 16 hex digits>-<6 random>.jrn": names sort by kind, then by age.
QString journalName(QChar mark, quint64 key) {
    return QStringLiteral("%1-%2-%3%4")
        .arg(mark)
        .arg(key, 16, 16, QLatin1Char('0'))
        .arg(QRandomGenerator::global()->bounded(0x1000000), 6, 16, QLatin1Char('0'))
        .arg(kSuffix);
}

quint64 nowKey() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return quint64(now.tv_sec) * 1000000000u + quint64(now.tv_nsec);
}

bool isJournalName(const QString& name) {
    return name.size() > 2 && (name.at(0) == kMemoMark || name.at(0) == kPictureMark) &&
           name.at(1) == u'-' && name.endsWith(kSuffix);
}

QStringList journalNames(const QString& folder) {
    QStringList names;
    const QDir directory(folder);
    for (const QString& name : directory.entryList(QDir::Files | QDir::System | QDir::Hidden))
        if (isJournalName(name))
            names.append(name);
    // M before P, and within a kind the key: the order the files were made in.
    std::sort(names.begin(), names.end());
    return names;
}

// A key later than now and than that of every name given, so that a new name sorts last.
quint64 laterKey(const QStringList& names, qsizetype keyAt) {
    quint64 key = nowKey();
    for (const QString& name : names)
        key = std::max(key, name.mid(keyAt, 16).toULongLong(nullptr, 16) + 1);
    return key;
}

// A ripped item's file: "<rip time, 16 hex digits>-<its journal name>", so names sort by rip.
const QString kRippedFolder = QStringLiteral("ripped/");
constexpr qsizetype kRippedPrefix = 17;

bool isRippedName(const QString& name) {
    bool hex = false;
    name.left(16).toULongLong(&hex, 16);
    return hex && name.size() > kRippedPrefix && name.at(16) == u'-' &&
           isJournalName(name.mid(kRippedPrefix));
}

// Oldest first.
QStringList rippedNames(const QString& folder) {
    QStringList names;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden))
        if (isRippedName(name))
            names.append(name);
    std::sort(names.begin(), names.end());
    return names;
}

void pruneRipped(const QString& folder) {
    const QStringList names = rippedNames(folder);
    for (qsizetype i = 0; i + kRippedKept < names.size(); ++i)
        ::unlink(QFile::encodeName(folder + names.at(i)).constData());
}

void moveFile(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        fail(Kind::WriteFailed, to, errno);
}

} // namespace

QByteArray journalBytes(const OpenItem& item, const QString& fileForError) {
    if (const auto* memo = std::get_if<OpenMemo>(&item))
        return formatRecordLine(fields(memo->entry), fileForError) +
               textRecordBytes(memo->text, fileForError);
    return formatRecordLine(fields(std::get<PictureEntry>(item)), fileForError);
}

OpenItem parseJournal(const QString& name, const QByteArray& content, const QString& path) {
    if (name.startsWith(kMemoMark)) {
        const qsizetype lineEnd = content.indexOf("\r\n");
        if (lineEnd < 0 || content.size() != lineEnd + 2 + kMemoTextLength)
            throw StoreError(Kind::PastEnd, path);
        RecordReader reader(content.left(lineEnd + 2), path);
        OpenMemo memo;
        memo.entry = readMemoEntry(reader);
        if (!reader.atEnd())
            throw StoreError(Kind::PastEnd, path);
        memo.text = decodeTextRecord(content.mid(lineEnd + 2), path, 1, lineEnd + 2);
        return memo;
    }
    RecordReader reader(content, path);
    PictureEntry picture = readPictureEntry(reader);
    if (!reader.atEnd())
        throw StoreError(Kind::PastEnd, path);
    return picture;
}

MemoHandoff memoHandoffFrom(const OpenItem& item) {
    const auto& memo = std::get<OpenMemo>(item);
    return {{memo.entry.left, memo.entry.top, memo.entry.stamp, 1}, memo.text};
}

PictureEntry pictureHandoffFrom(const OpenItem& item) {
    return std::get<PictureEntry>(item);
}

Journal::Journal(QString folder, QString name, int fd)
    : m_folder(std::move(folder))
    , m_name(std::move(name))
    , m_fd(fd) {}

Journal::Journal(Journal&& other) noexcept
    : m_folder(std::move(other.m_folder))
    , m_name(std::move(other.m_name))
    , m_fd(std::exchange(other.m_fd, -1)) {}

Journal& Journal::operator=(Journal&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_folder = std::move(other.m_folder);
        m_name = std::move(other.m_name);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Journal::~Journal() {
    if (m_fd >= 0)
        ::close(m_fd);
}

Journal Journal::create(const DataDir& dir, const OpenItem& item) {
    const QString folder = ensureFolder(dir);
    const QString name = journalName(markOf(item), nowKey());
    Temporary temporary = writeTemporary(folder, journalBytes(item, folder + name), true);
    renameIn(temporary, folder + name);
    detail::syncDirectory(folder);
    return Journal(folder, name, temporary.fd.take());
}

std::optional<Journal> Journal::takeOver(const DataDir& dir, const QString& name) {
    if (!isJournalName(name) || name.contains(QLatin1Char('/')))
        return std::nullopt;
    const QString folder = folderOf(dir);
    Fd fd = openNoFollow(folder + name, O_RDONLY);
    if (!fd.valid() || !lockIfCurrent(fd.get(), folder + name))
        return std::nullopt;
    return Journal(folder, name, fd.take());
}

OpenItem Journal::read() const {
    const QString path = m_folder + m_name;
    return parseJournal(m_name, detail::readWholeFile(path), path);
}

void Journal::rewrite(const OpenItem& item) {
    const QString path = m_folder + m_name;
    // Reset may have erased the folder while this item stayed open.
    Temporary temporary = writeTemporary(ensureFolder(m_folder), journalBytes(item, path), true);
    renameIn(temporary, path);
    ::close(std::exchange(m_fd, temporary.fd.take()));
    detail::syncDirectory(m_folder);
}

void Journal::remove() {
    if (m_fd < 0)
        return;
    const QString path = m_folder + m_name;
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        fail(Kind::WriteFailed, path, errno);
    ::close(std::exchange(m_fd, -1));
    detail::syncDirectory(m_folder);
}

// A rewrite first, so that the single rename moves the item off the desktop whole: a crash
// before it leaves the item open, after it ripped.
void Journal::moveToRipped(const OpenItem& item) {
    if (m_fd < 0)
        return;
    rewrite(item);
    const QString folder = ensureFolder(m_folder + kRippedFolder);
    const QString name =
        QStringLiteral("%1-").arg(laterKey(rippedNames(folder), 0), 16, 16, QLatin1Char('0')) +
        m_name;
    moveFile(m_folder + m_name, folder + name);
    ::close(std::exchange(m_fd, -1));
    detail::syncDirectory(folder);
    detail::syncDirectory(m_folder);
    pruneRipped(folder);
}

namespace {

// Names the journal files of a move from the lists while it is under way.
const QString kMoveRecord = QStringLiteral("moving");

void emptyLists(const DataDir& dir) {
    for (const QString& list : {files::MemoList, files::PictureList}) {
        const QString path = dir.file(list);
        // Most starts find both lists empty; rewriting them would flush two files for nothing.
        try {
            if (detail::readWholeFile(path) == "\r\n")
                continue;
        } catch (const StoreError& e) {
            if (e.kind() != Kind::MissingFile)
                throw;
        }
        touchEmpty(path);
    }
}

void endMove(const QString& folder) {
    if (::unlink(QFile::encodeName(folder + kMoveRecord).constData()) != 0 && errno != ENOENT)
        fail(Kind::WriteFailed, folder + kMoveRecord, errno);
    detail::syncDirectory(folder);
}

void journalNewItems(const QString& folder, const QList<OpenItem>& items) {
    // Later than every existing file of either kind, and in list order among themselves.
    quint64 key = laterKey(journalNames(folder), 2);

    std::vector<Temporary> written;
    QStringList names;
    try {
        for (const OpenItem& item : items) {
            names.append(journalName(markOf(item), key++));
            written.push_back(
                writeTemporary(folder, journalBytes(item, folder + names.last()), false));
        }
        // One flush for all of them before any name appears, instead of one per file.
        if (::syncfs(written.front().fd.get()) != 0)
            fail(Kind::WriteFailed, folder, errno);
        // Recorded before the first name appears: a move cut off after some of them undoes
        // itself, one cut off after all of them completes.
        detail::replaceFile(folder + kMoveRecord, names.join(QLatin1Char('\n')).toUtf8());
    } catch (...) {
        for (const Temporary& temporary : written)
            discard(temporary);
        throw;
    }
    for (size_t i = 0; i < written.size(); ++i) {
        renameIn(written[i], folder + names.at(qsizetype(i)));
        written[i].fd.close();
    }
    detail::syncDirectory(folder);
}

// Completes a move of the lists into the journal that was cut off, or undoes it.
void finishInterruptedMove(const DataDir& dir) {
    const QString folder = folderOf(dir);
    QByteArray record;
    try {
        record = detail::readWholeFile(folder + kMoveRecord);
    } catch (const StoreError& e) {
        if (e.kind() == Kind::MissingFile)
            return;
        throw;
    }
    const QStringList names = QString::fromUtf8(record).split(u'\n', Qt::SkipEmptyParts);
    const bool complete = std::all_of(names.begin(), names.end(), [&folder](const QString& name) {
        struct stat st {};
        return ::lstat(QFile::encodeName(folder + name).constData(), &st) == 0;
    });
    // No program has taken any of them over: programs are started only once the move is done.
    if (complete) {
        emptyLists(dir);
    } else {
        for (const QString& name : names)
            if (::unlink(QFile::encodeName(folder + name).constData()) != 0 && errno != ENOENT)
                fail(Kind::WriteFailed, folder + name, errno);
    }
    endMove(folder);
}

} // namespace

ListsLock::ListsLock(const DataDir& dir)
    : m_lock(dir) {
    finishInterruptedMove(dir);
}

void moveListsIntoJournal(const DataDir& dir, const QList<OpenItem>& items) {
    if (items.isEmpty()) {
        emptyLists(dir);
        return;
    }
    const QString folder = ensureFolder(dir);
    journalNewItems(folder, items);
    emptyLists(dir);
    endMove(folder);
}

QStringList unownedJournals(const DataDir& dir) {
    const QString folder = folderOf(dir);
    QStringList unowned;
    for (const QString& name : journalNames(folder)) {
        const Fd fd = openNoFollow(folder + name, O_RDONLY);
        if (fd.valid() && lockIfCurrent(fd.get(), folder + name))
            unowned.append(name);
    }
    return unowned;
}

bool isMemoJournal(const QString& name) {
    return isJournalName(name) && name.at(0) == kMemoMark;
}

namespace {

template <typename Handoff>
StartedItem<Handoff> takeStarted(const DataDir& dir, bool memo,
                                 Handoff (*fromJournal)(const OpenItem&),
                                 std::optional<Handoff> (*fromTransfer)(const DataDir&)) {
    StartedItem<Handoff> started;
    const QString name = takeStarterJournal();
    if (name.isEmpty()) {
        started.handoff = fromTransfer(dir);
        return started;
    }
    if (isMemoJournal(name) == memo)
        started.journal = Journal::takeOver(dir, name);
    started.shownElsewhere = !started.journal;
    if (started.journal)
        started.handoff = fromJournal(started.journal->read());
    return started;
}

} // namespace

StartedItem<MemoHandoff> takeStartedMemo(const DataDir& dir) {
    return takeStarted(dir, true, memoHandoffFrom, takeMemoHandoff);
}

StartedItem<PictureEntry> takeStartedPicture(const DataDir& dir) {
    return takeStarted(dir, false, pictureHandoffFrom, takePictureHandoff);
}

OpenItem readJournal(const DataDir& dir, const QString& name) {
    const QString path = folderOf(dir) + name;
    return parseJournal(name, detail::readWholeFile(path), path);
}

void removeStaleTemporaries(const DataDir& dir) {
    const qint64 now = std::time(nullptr);
    for (const QString& folder : {dir.path(), folderOf(dir)}) {
        const QDir directory(folder);
        const QStringList names = directory.entryList({detail::temporaryPattern()},
                                                      QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : names) {
            const QString path = folder + name;
            const Fd fd = openNoFollow(path, O_RDONLY);
            struct stat st {};
            // A writer holds its temporary file locked; one that is not and has not changed
            // for a minute was left by a process that died.
            if (fd.valid() && lockIfCurrent(fd.get(), path) && ::fstat(fd.get(), &st) == 0 &&
                S_ISREG(st.st_mode) && now - st.st_mtime > 60)
                ::unlink(QFile::encodeName(path).constData());
        }
    }
}

bool hasRippedItems(const DataDir& dir) {
    return !rippedNames(folderOf(dir) + kRippedFolder).isEmpty();
}

QString bringBackRipped(const DataDir& dir) {
    const QString folder = folderOf(dir);
    const QString rippedFolder = folder + kRippedFolder;
    const QStringList ripped = rippedNames(rippedFolder);
    if (ripped.isEmpty())
        return {};
    const QString from = rippedFolder + ripped.last();
    const QString original = ripped.last().mid(kRippedPrefix);
    try {
        parseJournal(original, detail::readWholeFile(from), from);
    } catch (const StoreError&) {
        // Kept, it would stand in front of every older one.
        ::unlink(QFile::encodeName(from).constData());
        throw;
    }
    const QString name = journalName(original.at(0), laterKey(journalNames(folder), 2));
    moveFile(from, folder + name);
    detail::syncDirectory(folder);
    detail::syncDirectory(rippedFolder);
    return name;
}

void removeJournal(const DataDir& dir) {
    QDir folder(folderOf(dir));
    if (folder.exists() && !folder.removeRecursively())
        throw StoreError(Kind::WriteFailed, folderOf(dir));
}

} // namespace tamu::store
