/*
 * Wraps the POSIX calls the store works with and builds its atomic file rewrite from them.
 * replaceFile follows links to the real target, fills a locked temporary file beside it through
 * PendingFile, syncs it, renames it over the target and then syncs the directory. Renames, unlinks
 * and syncs pass through small wrappers that first reach a crash point and also report to the
 * observer; hook, counter and observer are plain process-wide variables. The thin wrappers return
 * -1 and leave errno to their caller, while the reading, writing and replacing functions throw
 * StoreError.
 */
#include "fileio.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tamu::store::detail {

namespace {

using Kind = StoreError::Kind;

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A write through a link names the data file and the file the link leads to.
[[noreturn]] void failWriting(const QString& path, const QString& target, int error) {
    if (target == path)
        fail(Kind::WriteFailed, path, error);
    throw StoreError(Kind::WriteFailed, path,
                     QStringLiteral("%1 (リンク先 %2)").arg(systemText(error), target));
}

// Gives a new file the mode of like, and its group where the user may; where the group cannot
// be kept, the group's rights are dropped rather than handed to another group.
void takeModeOf(int fd, const struct stat& like, const QString& path, const QString& target) {
    // The mask drops the setuid, setgid and sticky bits. The group is settled before the mode is
    // applied, since a refused fchown changes the mode: 0664 then becomes 0604.
    mode_t mode = like.st_mode & 0777;
    struct stat own {};
    if (::fstat(fd, &own) != 0)
        failWriting(path, target, errno);
    if (own.st_gid != like.st_gid && ::fchown(fd, uid_t(-1), like.st_gid) != 0)
        mode &= ~mode_t(S_IRWXG);
    if (::fchmod(fd, mode) != 0)
        failWriting(path, target, errno);
}

CrashHook crashHook = nullptr;
int crashPointsPassed = 0;

void crashPoint() {
    // The counter moves only while a hook is installed, and the increment comes first, so the
    // hook's first call gets 1.
    if (crashHook) [[unlikely]]
        crashHook(++crashPointsPassed);
}

} // namespace

void setCrashHook(CrashHook hook) {
    crashHook = hook;
    crashPointsPassed = 0;
}

namespace {

FileObserver* fileObserver = nullptr;

} // namespace

void setFileObserver(FileObserver* observer) {
    fileObserver = observer;
}

int renamePath(const QString& from, const QString& to) {
    // The crash point precedes both the report and the call, so a process ended here has neither
    // renamed the file nor told the observer.
    crashPoint();
    if (fileObserver) [[unlikely]]
        fileObserver->renaming(from, to);
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData());
}

int makeFolder(const QString& path) {
    const int result = ::mkdir(QFile::encodeName(path).constData(), 0700);
    if (fileObserver && result == 0) [[unlikely]]
        fileObserver->made(path + u'/');
    return result;
}

int unlinkPath(const QString& path) {
    crashPoint();
    if (fileObserver) [[unlikely]]
        fileObserver->unlinking(path);
    return ::unlink(QFile::encodeName(path).constData());
}

int syncFile(int fd) {
    crashPoint();
    const int result = ::fsync(fd);
    // Only a successful sync is reported; after a failure nothing runs that could overwrite the
    // errno the caller reads.
    if (fileObserver && result == 0) [[unlikely]]
        fileObserver->synced(fd);
    return result;
}

int syncFileSystem(int fd) {
    crashPoint();
    const int result = ::syncfs(fd);
    if (fileObserver && result == 0) [[unlikely]]
        fileObserver->syncedFileSystem();
    return result;
}

void fail(Kind kind, const QString& path, int error) {
    throw StoreError(kind, path, systemText(error));
}

bool isMissing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

Fd::~Fd() {
    if (m_fd >= 0)
        ::close(m_fd);
}

Fd::Fd(Fd&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

int Fd::close() {
    // The descriptor is forgotten whatever close returns, so the destructor cannot close the same
    // number again after another open has reused it. On an Fd that holds nothing this returns -1
    // with EBADF.
    return ::close(std::exchange(m_fd, -1));
}

int Fd::take() {
    return std::exchange(m_fd, -1);
}

int openFile(const QString& path, int flags, mode_t mode) {
    const QByteArray name = QFile::encodeName(path);
    struct stat before {};
    const bool observed = fileObserver && (flags & O_CREAT);
    // This has to be asked before the open, which may itself create the name. lstat counts a
    // dangling link as an existing name.
    const bool existed = observed && ::lstat(name.constData(), &before) == 0;
    int fd;
    do
        fd = ::open(name.constData(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (observed && fd >= 0) [[unlikely]]
        fileObserver->opened(fd, existed);
    return fd;
}

void writeAll(int fd, const QByteArray& content, const QString& path, qint64 offset) {
    const char* data = content.constData();
    qint64 size = content.size();
    // A call may take only part of the data: if 600 of 1000 bytes go in at offset 2000, the next
    // round writes 400 at 2600. Bytes already written stay in the file when a later round fails,
    // so a caller that needs all or nothing must undo them itself, as ListAppend does.
    while (size > 0) {
        const ssize_t n = offset < 0 ? ::write(fd, data, size_t(size))
                                     : ::pwrite(fd, data, size_t(size), off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(Kind::WriteFailed, path, errno);
        }
        data += n;
        size -= n;
        if (offset >= 0)
            offset += n;
    }
}

void syncDirectory(const QString& directory) {
    const Fd dir(openFile(directory, O_RDONLY | O_DIRECTORY));
    if (dir.valid())
        syncFile(dir.get());
}

QString directoryOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString directoryPrefixOf(const QString& path) {
    // For a bare name lastIndexOf gives -1, so left(0) yields an empty prefix; "a/b" yields "a/".
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QByteArray readAt(int fd, qint64 length, const QString& path, qint64 offset) {
    QByteArray content(length, Qt::Uninitialized);
    qint64 got = 0;
    while (got < length) {
        char* to = content.data() + got;
        const ssize_t n = offset < 0 ? ::read(fd, to, size_t(length - got))
                                     : ::pread(fd, to, size_t(length - got), off_t(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(Kind::ReadFailed, path, errno);
        }
        if (n == 0)
            break;
        got += n;
    }
    // Cuts off the part of the uninitialised buffer that no read has filled.
    content.truncate(got);
    return content;
}

QByteArray readWholeFile(const QString& path) {
    const Fd fd(openFile(path, O_RDONLY));
    if (!fd.valid())
        fail(isMissing(errno) ? Kind::MissingFile : Kind::ReadFailed, path, errno);
    constexpr qint64 kChunk = 65536;
    QByteArray content;
    for (;;) {
        const QByteArray chunk = readAt(fd.get(), kChunk, path);
        content += chunk;
        // readAt returns less than asked only at the end of the file, so a short chunk is the
        // last. A file of exactly 65536 bytes takes a second, empty read to find its end.
        if (chunk.size() < kChunk)
            return content;
    }
}

QString temporaryName() {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString tag;
    // The bound of 62 is the number of characters in kLetters without its closing null; the two
    // must change together.
    for (int i = 0; i < 6; ++i)
        tag += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(62)]);
    return QStringLiteral(".tamu-") + tag + QStringLiteral(".tmp");
}

QString temporaryPattern() {
    return QStringLiteral(".tamu-*.tmp");
}

Temporary createTemporary(const QString& directoryPrefix) {
    Temporary temporary;
    for (int attempt = 0; attempt < 100 && !temporary.fd.valid(); ++attempt) {
        temporary.path = directoryPrefix + temporaryName();
        temporary.fd =
            Fd(openFile(temporary.path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, kNewFileMode));
        // Only a name clash is worth another try. O_EXCL turns an existing name into EEXIST, so a
        // file already there is never opened.
        if (!temporary.fd.valid() && errno != EEXIST)
            return temporary;
    }
    if (!temporary.fd.valid()) {
        errno = EEXIST;
        return temporary;
    }
    // Held until the rename, so a later start never takes it for one left by a killed save.
    ::flock(temporary.fd.get(), LOCK_EX);
    return temporary;
}

PendingFile::PendingFile(QString target, QString errorPath)
    : m_target(std::move(target))
    , m_errorPath(errorPath.isEmpty() ? m_target : std::move(errorPath))
    , m_temporary(createTemporary(directoryPrefixOf(m_target))) {
    if (!m_temporary.fd.valid())
        fail(errno);
}

PendingFile::~PendingFile() {
    // A moved-from object has an empty path and so removes nothing.
    if (!m_committed && !m_temporary.path.isEmpty())
        unlinkPath(m_temporary.path);
}

void PendingFile::write(const QByteArray& content) {
    writeAll(fd(), content, m_errorPath);
}

void PendingFile::sync() {
    if (syncFile(fd()) != 0)
        fail(errno);
}

void PendingFile::close() {
    if (m_temporary.fd.close() != 0)
        fail(errno);
}

void PendingFile::commit() {
    if (renamePath(m_temporary.path, m_target) != 0)
        fail(errno);
    // Set only after the rename has succeeded, so that the destructor still removes the temporary
    // file when it fails.
    m_committed = true;
}

void PendingFile::fail(int error) const {
    failWriting(m_errorPath, m_target, error);
}

void replaceFile(const QString& path, const QByteArray& content, const struct stat* like,
                 Durability durability) {
    // Through a link to the file it leads to, so that the link stays a link.
    const QString target = resolveForWrite(path);
    struct stat replaced {};
    // Without a given like, an existing regular target supplies mode and group. With no such
    // target like stays null and the new file keeps kNewFileMode.
    if (!like && ::stat(QFile::encodeName(target).constData(), &replaced) == 0 &&
        S_ISREG(replaced.st_mode))
        like = &replaced;
    PendingFile file(target, path);
    if (like)
        takeModeOf(file.fd(), *like, path, target);
    file.write(content);
    // The content must reach the disk before the rename, or a power cut could leave the target's
    // name on incomplete data. The directory sync at the end does the same for the rename itself.
    if (durability == Durability::Durable)
        file.sync();
    file.commit();
    file.close();
    if (durability == Durability::Durable)
        syncDirectory(directoryOf(target));
}

QString resolveForWrite(const QString& path) {
    QString current = path;
    for (int hop = 0; hop < 40; ++hop) {
        const QByteArray name = QFile::encodeName(current);
        struct stat st {};
        // Ends at the first name that is no link or does not exist, so a dangling link yields the
        // name to be created.
        if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(name.constData(), target, sizeof target);
        // readlink neither ends its result with a null nor reports a cut one, so a completely
        // filled buffer counts as too long.
        if (length < 0 || length == ssize_t(sizeof target))
            fail(Kind::WriteFailed, path, length < 0 ? errno : ENAMETOOLONG);
        const QString next = QFile::decodeName(QByteArray(target, length));
        // A relative target starts from the link's directory: "data/list" pointing to "../x" gives
        // "data/../x".
        current = next.startsWith(QLatin1Char('/')) ? next : directoryPrefixOf(current) + next;
    }
    fail(Kind::WriteFailed, path, ELOOP);
}

} // namespace tamu::store::detail
