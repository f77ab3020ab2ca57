#include "journal.h"

#include "closeitem.h"
#include "datastore.h"
#include "fileio.h"
#include "journalfolder.h"
#include "journalname.h"
#include "log.h"
#include "moverecord.h"
#include "storeerror.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace tamu::store {

namespace {

using Kind = StoreError::Kind;
using detail::fail;

const QString kMoveRecord = QStringLiteral("moving");

} // namespace

QByteArray MoveRecord::bytesFor(const QList<JournalName>& names) {
    QByteArray bytes;
    for (const JournalName& name : names) {
        if (!bytes.isEmpty())
            bytes += '\n';
        bytes += name.toString().toLatin1();
    }
    return bytes;
}

MoveRecord::MoveRecord(const QByteArray& bytes,
                       const std::function<bool(const JournalName&)>& inPlace, qsizetype memoLines,
                       qsizetype pictureLines) {
    QList<JournalName> names;
    qsizetype memos = 0;
    for (const QByteArray& line : bytes.split('\n')) {
        const auto name = JournalName::parse(QString::fromLatin1(line));
        if (!name || (!names.isEmpty() && name->key != names.last().key + 1))
            return;
        memos += name->kind == JournalName::Kind::Memo;
        names.append(*name);
    }
    const qsizetype pictures = names.size() - memos;
    if (std::all_of(names.begin(), names.end(), inPlace)) {
        // The lists are emptied one after the other once every file is in place.
        if ((memoLines == memos || memoLines == 0) &&
            (pictureLines == pictures || pictureLines == 0))
            m_finish = Finish::Complete;
    } else if (memoLines == memos && pictureLines == pictures) {
        m_finish = Finish::Undo;
    }
    if (m_finish != Finish::Damaged)
        m_names = std::move(names);
}

namespace {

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

qsizetype listedLines(const QString& path) {
    try {
        return isEmptyList(path) ? 0 : countLines(path);
    } catch (const StoreError& e) {
        if (e.kind() == Kind::MissingFile)
            return 0;
        throw;
    }
}

void endMove(const QString& folder) {
    if (detail::unlinkPath(folder + kMoveRecord) != 0 && errno != ENOENT)
        fail(Kind::WriteFailed, folder + kMoveRecord, errno);
    detail::syncDirectory(folder);
}

void journalNewItems(const QString& folder, const QList<OpenItem>& items) {
    // Later than every existing file of either kind, and in list order among themselves.
    quint64 key = JournalName::after(JournalName::Kind::Memo, detail::journalNames(folder)).key;
    QList<JournalName> names;
    std::vector<detail::PendingFile> written;
    written.reserve(size_t(items.size()));
    for (const OpenItem& item : items) {
        names.append({std::holds_alternative<OpenMemo>(item) ? JournalName::Kind::Memo
                                                             : JournalName::Kind::Picture,
                      key++, JournalName::after(JournalName::Kind::Memo, {}).tag});
        const QString path = folder + names.last().toString();
        written.emplace_back(path);
        written.back().write(journalBytes(item, path));
        // Closed at once, so that a list of any length needs one descriptor at a time.
        written.back().close();
    }
    // One flush for all of them before any name appears, instead of one per file.
    const detail::Fd folderFd(detail::openFile(folder, O_RDONLY | O_DIRECTORY));
    if (!folderFd.valid() || detail::syncFileSystem(folderFd.get()) != 0)
        fail(Kind::WriteFailed, folder, errno);
    // Recorded before the first name appears: a move cut off after some of them undoes itself,
    // one cut off after all of them completes.
    detail::replaceFile(folder + kMoveRecord, MoveRecord::bytesFor(names));
    for (detail::PendingFile& file : written)
        file.commit();
    detail::syncDirectory(folder);
}

// Completes a move of the lists into the journal that was cut off, or undoes it; a damaged
// record is set aside and the lists are left as they are.
QStringList finishInterruptedMove(const DataDir& dir) {
    const QString folder = detail::journalFolderOf(dir);
    QByteArray bytes;
    try {
        bytes = detail::readJournalFile(folder + kMoveRecord);
    } catch (const StoreError& e) {
        if (e.kind() == Kind::MissingFile)
            return {};
        return {setAsideFile(dir, folder + kMoveRecord)};
    }
    const MoveRecord record(
        bytes,
        [&folder](const JournalName& name) {
            struct stat st {};
            return ::lstat(QFile::encodeName(folder + name.toString()).constData(), &st) == 0;
        },
        listedLines(dir.file(files::MemoList)), listedLines(dir.file(files::PictureList)));
    // No program has taken any of them over: programs are started only once the move is done.
    switch (record.finish()) {
    case MoveRecord::Finish::Damaged:
        return {setAsideFile(dir, folder + kMoveRecord)};
    case MoveRecord::Finish::Complete:
        emptyLists(dir);
        break;
    case MoveRecord::Finish::Undo:
        for (const JournalName& name : record.names()) {
            const QString path = folder + name.toString();
            if (detail::unlinkPath(path) != 0 && errno != ENOENT)
                fail(Kind::WriteFailed, path, errno);
        }
        break;
    }
    endMove(folder);
    return {};
}

} // namespace

ListsLock::ListsLock(const DataDir& dir)
    : m_lock(dir)
    , m_setAside(detail::finishInterruptedClose(dir) + finishInterruptedMove(dir)) {
    for (const QString& path : std::as_const(m_setAside))
        qCWarning(lcTamu, "set aside: %s", qPrintable(path));
}

void moveListsIntoJournal(const DataDir& dir, const QList<OpenItem>& items) {
    if (items.isEmpty()) {
        emptyLists(dir);
        return;
    }
    const QString folder = detail::ensureFolder(detail::journalFolderOf(dir));
    journalNewItems(folder, items);
    emptyLists(dir);
    endMove(folder);
}

} // namespace tamu::store
