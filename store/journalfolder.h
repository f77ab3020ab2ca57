#pragma once

#include "datafiles.h"
#include "fileio.h"
#include "journalname.h"

#include <QList>
#include <QString>

// The journal's folder and its files, shared by the journal's parts; not for the programs.
namespace tamu::store::detail {

// The journal folder of dir, with the trailing "/".
QString journalFolderOf(const DataDir& dir);
// The ripped items' folder inside the journal folder.
inline const QString kRippedFolder = QStringLiteral("ripped/");

// Makes folder (with its trailing "/") when it is missing; returns it.
QString ensureFolder(const QString& folder);

// Opens a file of the journal's folders read-only without following a link.
Fd openNoFollow(const QString& path, int flags);

// Takes the lock without waiting; true only when the name still leads to the file locked, so
// a lock taken on a file its owner has just renamed a new one over counts for nothing.
bool lockIfCurrent(int fd, const QString& path);

// No item's journal file is longer: a list line with the longest picture path, and a text.
inline constexpr qint64 kLongestJournal = 16384;

// A journal or ripped file's bytes: only a regular file is opened (never a link, never blocking
// on a pipe), and one longer than kLongestJournal is not read. Throws StoreError naming path.
QByteArray readJournalFile(const QString& path);

// The journal files in folder, in the restore's order; ripped files oldest first.
QList<JournalName> journalNames(const QString& folder);
QList<RippedName> rippedNames(const QString& folder);

} // namespace tamu::store::detail
