#include "journalfolder.h"

#include "journal.h"
#include "storeerror.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace tamu::store {

namespace detail {

QString journalFolderOf(const DataDir& dir) {
    return dir.file(files::OpenItems) + QLatin1Char('/');
}

QString ensureFolder(const QString& folder) {
    if (makeFolder(folder) == 0)
        // Its name in the folder above is on the disk only once that folder is synced.
        syncDirectory(directoryOf(folder.endsWith(u'/') ? folder.chopped(1) : folder));
    else if (errno != EEXIST)
        fail(StoreError::Kind::WriteFailed, folder, errno);
    return folder;
}

Fd openNoFollow(const QString& path, int flags) {
    return Fd(openFile(path, flags | O_NOFOLLOW));
}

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

namespace {

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden);
}

} // namespace

QByteArray readJournalFile(const QString& path) {
    // A named pipe would block the open, a link lead out of the folder.
    const Fd fd = openNoFollow(path, O_RDONLY | O_NONBLOCK);
    if (!fd.valid())
        fail(isMissing(errno) ? StoreError::Kind::MissingFile : StoreError::Kind::ReadFailed, path,
             errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail(StoreError::Kind::ReadFailed, path, errno);
    if (!S_ISREG(st.st_mode))
        fail(StoreError::Kind::ReadFailed, path, EINVAL);
    // Only the user can write into the folder: a file of another owner was not put there by us.
    if (st.st_uid != ::geteuid())
        fail(StoreError::Kind::ReadFailed, path, EPERM);
    if (st.st_size > kLongestJournal)
        fail(StoreError::Kind::ReadFailed, path, EFBIG);
    return readAt(fd.get(), kLongestJournal + 1, path);
}

namespace {

template <typename Name> QList<Name> namesIn(const QString& folder) {
    QList<Name> names;
    for (const QString& entry : entriesOf(folder))
        if (const auto name = Name::parse(entry))
            names.append(*name);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

QList<JournalName> journalNames(const QString& folder) {
    return namesIn<JournalName>(folder);
}

QList<RippedName> rippedNames(const QString& folder) {
    return namesIn<RippedName>(folder);
}

} // namespace detail

namespace {

// A writer holds its temporary file locked, and changes it while it writes; one that is not
// locked and has not changed for this long was left by a process that died. (The list move
// closes its temporary files before renaming them in, but it runs under the data-directory
// lock, as this sweep does.)
constexpr std::time_t kStaleTemporaryAge = 60;

} // namespace

void removeStaleTemporaries(const DataDir& dir) {
    const std::time_t now = std::time(nullptr);
    for (const QString& folder : {dir.path(), detail::journalFolderOf(dir)}) {
        const QStringList names = QDir(folder).entryList({detail::temporaryPattern()},
                                                         QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : names) {
            const QString path = folder + name;
            const detail::Fd fd = detail::openNoFollow(path, O_RDONLY | O_NONBLOCK);
            struct stat st {};
            if (fd.valid() && detail::lockIfCurrent(fd.get(), path) &&
                ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                now - st.st_mtime > kStaleTemporaryAge)
                detail::unlinkPath(path);
        }
    }
}

namespace {

// Moves path (a file of the journal's folders) into the damaged folder, unsynced; returns its
// new path.
QString moveAside(const DataDir& dir, const QString& path) {
    const QString folder =
        detail::ensureFolder(detail::journalFolderOf(dir) + kDamagedFolder + QLatin1Char('/'));
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    QString target = folder + name;
    struct stat st {};
    for (int n = 2; ::lstat(QFile::encodeName(target).constData(), &st) == 0; ++n)
        target = folder + name + QStringLiteral(".%1").arg(n);
    if (detail::renamePath(path, target) != 0)
        detail::fail(StoreError::Kind::WriteFailed, path, errno);
    return target;
}

} // namespace

QString setAsideFile(const DataDir& dir, const QString& path) {
    const QString target = moveAside(dir, path);
    detail::syncDirectory(detail::directoryOf(target));
    detail::syncDirectory(detail::directoryOf(path));
    return target;
}

QStringList setAsideDamagedJournals(const DataDir& dir) {
    QStringList setAside;
    const QString folder = detail::journalFolderOf(dir);
    bool fromJournal = false;
    for (const JournalName& journal : detail::journalNames(folder)) {
        const QString name = journal.toString();
        const QString path = folder + name;
        // A link fails to open, and a pipe is no regular file; one a living program owns is its.
        const detail::Fd fd = detail::openNoFollow(path, O_RDONLY | O_NONBLOCK);
        if (!fd.valid() && errno == ENOENT)
            continue;
        struct stat st {};
        const bool regular = fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
        if (regular && !detail::lockIfCurrent(fd.get(), path))
            continue;
        try {
            if (!regular)
                throw StoreError(StoreError::Kind::ReadFailed, path);
            readJournal(dir, name);
        } catch (const StoreError&) {
            setAside.append(moveAside(dir, path));
            fromJournal = true;
        }
    }
    const QString rippedFolder = folder + detail::kRippedFolder;
    bool fromRipped = false;
    for (const RippedName& ripped : detail::rippedNames(rippedFolder)) {
        const QString path = rippedFolder + ripped.toString();
        try {
            parseJournal(ripped.item.toString(), detail::readJournalFile(path), path);
        } catch (const StoreError&) {
            setAside.append(moveAside(dir, path));
            fromRipped = true;
        }
    }
    // One sync of each folder for all of them: a move lost to a power cut is only made again
    // at the next start.
    if (!setAside.isEmpty())
        detail::syncDirectory(folder + kDamagedFolder);
    if (fromJournal)
        detail::syncDirectory(folder);
    if (fromRipped)
        detail::syncDirectory(rippedFolder);
    return setAside;
}

void removeJournal(const DataDir& dir) {
    const QString folder = detail::journalFolderOf(dir);
    QDir directory(folder);
    if (directory.exists() && !directory.removeRecursively())
        throw StoreError(StoreError::Kind::WriteFailed, folder);
}

} // namespace tamu::store
