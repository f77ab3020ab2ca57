/*
 * Keeps items taken off the desktop as files in a folder below the journal folder and finds the
 * newest readable one again. moveToRipped renames an open item's journal file into that folder,
 * then prunes it; bringBackRipped walks the same names from the back and only names the file,
 * leaving it in place. Both depend on rippedNames listing the oldest first.
 */
#include "journal.h"

#include "fileio.h"
#include "journalfolder.h"
#include "journalname.h"
#include "storeerror.h"

#include <cerrno>
#include <unistd.h>

namespace tamu::store {

namespace {

using Kind = StoreError::Kind;
using detail::fail;

void pruneRipped(const QString& folder) {
    const QList<RippedName> names = detail::rippedNames(folder);
    // Drops from the front only: were kRippedKept 3, five names would lose i = 0 and 1 and keep
    // the last three.
    for (qsizetype i = 0; i + kRippedKept < names.size(); ++i)
        detail::unlinkPath(folder + names.at(i).toString());
}

void moveFile(const QString& from, const QString& to) {
    if (detail::renamePath(from, to) != 0)
        fail(Kind::WriteFailed, to, errno);
}

} // namespace

// A rewrite first, so that the single rename moves the item off the desktop whole: a crash
// before it leaves the item open, after it ripped.
void Journal::moveToRipped(const OpenItem& item) {
    if (m_fd < 0)
        return;
    rewrite(item);
    const QString folder = detail::ensureFolder(m_folder + detail::kRippedFolder);
    const QString name =
        RippedName::after(*JournalName::parse(m_name), detail::rippedNames(folder)).toString();
    moveFile(m_folder + m_name, folder + name);
    ::close(std::exchange(m_fd, -1));
    // The receiving folder is synced before the one the file left, and older items are pruned only
    // after both.
    detail::syncDirectory(folder);
    detail::syncDirectory(m_folder);
    pruneRipped(folder);
}

bool hasRippedItems(const DataDir& dir) {
    return !detail::rippedNames(detail::journalFolderOf(dir) + detail::kRippedFolder).isEmpty();
}

QString bringBackRipped(const DataDir& dir, QStringList* setAside) {
    const QString folder = detail::journalFolderOf(dir);
    const QString rippedFolder = folder + detail::kRippedFolder;
    QList<RippedName> ripped = detail::rippedNames(rippedFolder);
    for (; !ripped.isEmpty(); ripped.removeLast()) {
        const QString from = rippedFolder + ripped.last().toString();
        try {
            parseJournal(ripped.last().item.toString(), detail::readJournalFile(from), from);
        } catch (const StoreError&) {
            // Kept, it would stand in front of every older one.
            const QString aside = setAsideFile(dir, from);
            if (setAside)
                setAside->append(aside);
            continue;
        }
        // Relative to the journal folder, not a full path.
        return kRippedPrefix.toString() + ripped.last().toString();
    }
    return {};
}

} // namespace tamu::store
