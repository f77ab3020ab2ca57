#include "closeitem.h"

#include "fileio.h"
#include "journal.h"
#include "journalfolder.h"
#include "journalname.h"
#include "log.h"
#include "storeerror.h"

#include <cerrno>

namespace tamu::store::detail {

namespace {

using Kind = StoreError::Kind;

const QString kCloseRecord = QStringLiteral("closing");

// "<journal name>\n<offset of the line in its list>"
struct Closing {
    JournalName journal;
    qint64 offset = 0;
};

std::optional<Closing> parseRecord(const QByteArray& bytes) {
    const QList<QByteArray> parts = bytes.split('\n');
    if (parts.size() != 2)
        return std::nullopt;
    const auto name = JournalName::parse(QString::fromLatin1(parts[0]));
    bool number = false;
    const qint64 offset = parts[1].toLongLong(&number);
    if (!name || !number || offset < 0 || QByteArray::number(offset) != parts[1])
        return std::nullopt;
    return Closing{*name, offset};
}

void removeRecord(const QString& folder) {
    if (unlinkPath(folder + kCloseRecord) != 0 && errno != ENOENT)
        fail(Kind::WriteFailed, folder + kCloseRecord, errno);
}

} // namespace

CloseRecord::CloseRecord(const DataDir& dir, Journal& journal)
    : m_folder(journalFolderOf(dir))
    , m_journal(journal) {}

void CloseRecord::before(qint64 offset) {
    // Reset may have erased the folder while the item stayed open.
    ensureFolder(m_folder);
    replaceFile(m_folder + kCloseRecord,
                m_journal.name().toLatin1() + '\n' + QByteArray::number(offset));
}

void CloseRecord::after() {
    try {
        m_journal.remove();
        // Left behind, the record only costs the next lock holder a look at a missing file.
        removeRecord(m_folder);
    } catch (const StoreError& e) {
        // The record stays: the next holder of the lock removes the journal file.
        qCWarning(lcTamu, "%s", qPrintable(e.message()));
    }
}

QStringList finishInterruptedClose(const DataDir& dir) {
    const QString folder = journalFolderOf(dir);
    QByteArray bytes;
    try {
        bytes = readJournalFile(folder + kCloseRecord);
    } catch (const StoreError& e) {
        if (e.kind() == Kind::MissingFile)
            return {};
        return {setAsideFile(dir, folder + kCloseRecord)};
    }
    const auto closing = parseRecord(bytes);
    if (!closing)
        return {setAsideFile(dir, folder + kCloseRecord)};
    const QString journal = folder + closing->journal.toString();
    QByteArray line;
    try {
        const QByteArray held = readJournalFile(journal);
        if (const qsizetype end = held.indexOf("\r\n"); end >= 0)
            line = held.left(end + 2);
    } catch (const StoreError&) {
        // Gone with its close, or unreadable: the sweep of damaged journal files sets it aside.
    }
    if (!line.isEmpty()) {
        const QString list =
            dir.file(closing->journal.kind == JournalName::Kind::Memo ? files::MemoList
                                                                      : files::PictureList);
        QByteArray listed;
        try {
            listed = readWholeFile(list);
        } catch (const StoreError& e) {
            if (e.kind() != Kind::MissingFile)
                throw;
        }
        if (listed.mid(closing->offset, line.size()) == line) {
            if (unlinkPath(journal) != 0 && errno != ENOENT)
                fail(Kind::WriteFailed, journal, errno);
            syncDirectory(folder);
        }
    }
    removeRecord(folder);
    // Before any later close can put a line where this one's would have gone.
    syncDirectory(folder);
    return {};
}

} // namespace tamu::store::detail
