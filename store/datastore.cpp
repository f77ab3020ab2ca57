#include "datastore.h"

#include "codepage.h"
#include "fileio.h"
#include "journal.h"
#include "storeerror.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamu::store {

namespace {

using Kind = StoreError::Kind;

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void fail(Kind kind, const QString& path, int error) {
    throw StoreError(kind, path, systemText(error));
}

// A write through a link names the data file and the file the link leads to.
[[noreturn]] void failWriting(const QString& path, const QString& target, int error) {
    if (target == path)
        fail(Kind::WriteFailed, path, error);
    throw StoreError(Kind::WriteFailed, path,
                     QStringLiteral("%1 (リンク先 %2)").arg(systemText(error), target));
}

// Missing means the name leads nowhere, also through a path part that is no directory.
bool isMissing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closing can report a failed write (NFS), so a writer checks it.
    int release() {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

// A data file made anew is its owner's alone; a file that is there keeps its mode.
constexpr mode_t kNewFileMode = 0600;

int openFile(const QString& path, int flags, mode_t mode = kNewFileMode) {
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(name.constData(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void writeAll(int fd, const char* data, qint64 size, const QString& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(Kind::WriteFailed, path, errno);
        }
        data += n;
        size -= n;
    }
}

void pwriteAll(int fd, const char* data, qint64 size, qint64 offset, const QString& path) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(Kind::WriteFailed, path, errno);
        }
        data += n;
        size -= n;
        offset += n;
    }
}

// Gives a new file the mode of like, and its group where the user may; where the group cannot
// be kept, the group's rights are dropped rather than handed to another group.
void takeModeOf(int fd, const struct stat& like, const QString& path, const QString& target) {
    mode_t mode = like.st_mode & 0777;
    struct stat own {};
    if (::fstat(fd, &own) != 0)
        failWriting(path, target, errno);
    if (own.st_gid != like.st_gid && ::fchown(fd, uid_t(-1), like.st_gid) != 0)
        mode &= ~mode_t(S_IRWXG);
    if (::fchmod(fd, mode) != 0)
        failWriting(path, target, errno);
}

void syncAndClose(Fd& fd, const QString& path) {
    if (::fsync(fd.get()) != 0)
        fail(Kind::WriteFailed, path, errno);
    if (fd.release() != 0)
        fail(Kind::WriteFailed, path, errno);
}

QString directoryOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

// The part of path up to and including its last "/", empty for a bare name.
QString directoryPrefixOf(const QString& path) {
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString fileNameOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

struct stat statOrThrow(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        fail(isMissing(errno) ? Kind::MissingFile : Kind::ReadFailed, path, errno);
    return st;
}

// "*" stands for any run of characters; letters match without regard to case.
bool wildcardMatch(const QString& pattern, const QString& name) {
    const QString p = pattern.toCaseFolded();
    const QString n = name.toCaseFolded();
    qsizetype pi = 0, ni = 0, star = -1, resume = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p.at(pi) == QLatin1Char('*')) {
            star = pi++;
            resume = ni;
        } else if (pi < p.size() && p.at(pi) == n.at(ni)) {
            ++pi;
            ++ni;
        } else if (star >= 0) {
            pi = star + 1;
            ni = ++resume;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p.at(pi) == QLatin1Char('*'))
        ++pi;
    return pi == p.size();
}

bool isLeadByte(uchar byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Whether the last byte of bytes ends a character: walked from the start, since a trail byte
// can have the value of a lead byte.
bool endsInWholeCharacters(const QByteArray& bytes) {
    qsizetype at = 0;
    while (at < bytes.size())
        at += isLeadByte(uchar(bytes.at(at))) ? 2 : 1;
    return at == bytes.size();
}

constexpr qint64 kRecordBytes = kMemoTextLength;

qint64 recordOffset(const QString& path, int recordNumber) {
    if (recordNumber < 1)
        throw StoreError(Kind::OutOfRange, path, QString::number(recordNumber));
    return qint64(recordNumber - 1) * kRecordBytes;
}

int countLinesOf(const QByteArray& content) {
    int lines = int(content.count("\r\n"));
    if (!content.isEmpty() && !content.endsWith("\r\n"))
        ++lines;
    return lines;
}

// One append to a list. Opening comes first, so a list that cannot be written stops a save
// before anything else is written; an append that fails half-way is cut back to the old length,
// so a list never ends in part of a line.
class ListAppend {
public:
    explicit ListAppend(const QString& path)
        : m_path(path)
        , m_fd(openFile(path, O_RDWR | O_APPEND | O_CREAT)) {
        if (!m_fd.valid())
            fail(Kind::WriteFailed, path, errno);
        struct stat st {};
        if (::fstat(m_fd.get(), &st) != 0)
            fail(Kind::ReadFailed, path, errno);
        if (!S_ISREG(st.st_mode))
            fail(Kind::WriteFailed, path, EINVAL);
        m_length = st.st_size;
    }

    bool isEmptyList() const { return m_length == 2; }

    int lineCount() const {
        QByteArray content(m_length, Qt::Uninitialized);
        qint64 got = 0;
        while (got < m_length) {
            const ssize_t n =
                ::pread(m_fd.get(), content.data() + got, size_t(m_length - got), off_t(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(Kind::ReadFailed, m_path, errno);
            if (n == 0)
                break;
            got += n;
        }
        content.truncate(got);
        return countLinesOf(content);
    }

    // True when the list was an empty list and now holds only this line.
    bool append(const QByteArray& line) {
        if (isEmptyList()) {
            m_fd.release();
            detail::replaceFile(m_path, line);
            return true;
        }
        try {
            writeAll(m_fd.get(), line.constData(), line.size(), m_path);
            if (::fsync(m_fd.get()) != 0)
                fail(Kind::WriteFailed, m_path, errno);
        } catch (...) {
            [[maybe_unused]] const int cut = ::ftruncate(m_fd.get(), off_t(m_length));
            ::fsync(m_fd.get());
            throw;
        }
        if (m_fd.release() != 0)
            fail(Kind::WriteFailed, m_path, errno);
        return false;
    }

private:
    QString m_path;
    Fd m_fd;
    qint64 m_length = 0;
};

} // namespace

namespace detail {

QByteArray readWholeFile(const QString& path) {
    Fd fd(openFile(path, O_RDONLY));
    if (!fd.valid())
        fail(isMissing(errno) ? Kind::MissingFile : Kind::ReadFailed, path, errno);
    QByteArray content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(Kind::ReadFailed, path, errno);
        }
        if (n == 0)
            break;
        content.append(buffer, n);
    }
    return content;
}

QString temporaryName() {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString tag;
    for (int i = 0; i < 6; ++i)
        tag += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(62)]);
    return QStringLiteral(".tamu-") + tag + QStringLiteral(".tmp");
}

QString temporaryPattern() {
    return QStringLiteral(".tamu-*.tmp");
}

QString decodeTextRecord(QByteArray record, const QString& path, int recordNumber, qint64 offset) {
    // A record cut in the middle of a double-byte character (as a writer that cuts by bytes
    // leaves it) ends in a lone lead byte: it reads as the filling space it stands in for.
    if (record.size() == kRecordBytes && isLeadByte(uchar(record.back())) &&
        !endsInWholeCharacters(record))
        record.chop(1);
    qsizetype bad = -1;
    QString text = decodeCp932(record, &bad);
    if (bad >= 0)
        throw StoreError(Kind::Undecodable, path,
                         QStringLiteral("レコード %1, %2")
                             .arg(recordNumber)
                             .arg(undecodableDetail(record, bad, offset)));
    if (text.size() < kMemoTextLength)
        text.append(QString(kMemoTextLength - text.size(), QLatin1Char(' ')));
    return text;
}

void replaceFile(const QString& path, const QByteArray& content, const struct stat* like,
                 Durability durability) {
    // Through a link to the file it leads to, so that the link stays a link.
    const QString target = resolveForWrite(path);
    struct stat replaced {};
    if (!like && ::stat(QFile::encodeName(target).constData(), &replaced) == 0 &&
        S_ISREG(replaced.st_mode))
        like = &replaced;
    const QString directory = directoryOf(target);
    const QString prefix = directoryPrefixOf(target);
    QString temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = prefix + temporaryName();
        fd = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL);
        if (fd < 0 && errno != EEXIST)
            failWriting(path, target, errno);
    }
    if (fd < 0)
        failWriting(path, target, EEXIST);
    // Held until the rename, so a later start never takes it for one left by a killed save.
    ::flock(fd, LOCK_EX);

    Fd file(fd);
    const QByteArray temporaryFile = QFile::encodeName(temporary);
    try {
        if (like)
            takeModeOf(file.get(), *like, path, target);
        writeAll(file.get(), content.constData(), content.size(), path);
        if (durability == Durability::Durable && ::fsync(file.get()) != 0)
            failWriting(path, target, errno);
        if (::rename(temporaryFile.constData(), QFile::encodeName(target).constData()) != 0)
            failWriting(path, target, errno);
        if (file.release() != 0)
            failWriting(path, target, errno);
    } catch (...) {
        ::unlink(temporaryFile.constData());
        throw;
    }
    if (durability == Durability::Volatile)
        return;
    // Makes the rename itself durable; a file system that cannot sync a directory still has
    // the new content in place, so a failure here is no failure of the write.
    Fd dir(openFile(directory, O_RDONLY | O_DIRECTORY));
    if (dir.valid())
        ::fsync(dir.get());
}

QString resolveForWrite(const QString& path) {
    QString current = path;
    for (int hop = 0; hop < 40; ++hop) {
        const QByteArray name = QFile::encodeName(current);
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(name.constData(), target, sizeof target);
        if (length < 0 || length == ssize_t(sizeof target))
            fail(Kind::WriteFailed, path, length < 0 ? errno : ENAMETOOLONG);
        const QString next = QFile::decodeName(QByteArray(target, length));
        current = next.startsWith(QLatin1Char('/')) ? next : directoryPrefixOf(current) + next;
    }
    fail(Kind::WriteFailed, path, ELOOP);
}

QByteArray textRecordBytes(const QString& text, const QString& fileForError) {
    // Trailing spaces come back from the fill on reading, so they are the first to give way
    // when the characters need more than the record's bytes.
    QString characters = text.left(kMemoTextLength);
    while (characters.endsWith(QLatin1Char(' ')))
        characters.chop(1);
    QByteArray bytes = encodeCp932(characters, fileForError);
    if (bytes.size() > kRecordBytes) {
        qsizetype end = 0;
        while (end < bytes.size()) {
            const qsizetype length = isLeadByte(uchar(bytes.at(end))) ? 2 : 1;
            if (end + length > kRecordBytes)
                break;
            end += length;
        }
        bytes.truncate(end);
    }
    bytes.append(kRecordBytes - bytes.size(), ' ');
    return bytes;
}

} // namespace detail

void writeRecordLine(const QString& path, const QList<Field>& fields) {
    detail::replaceFile(path, formatRecordLine(fields, path));
}

bool addListEntry(const QString& path, const QList<Field>& fields) {
    const QByteArray line = formatRecordLine(fields, path);
    return ListAppend(path).append(line);
}

void touchEmpty(const QString& path) {
    detail::replaceFile(path, QByteArrayLiteral("\r\n"));
}

bool isEmptyList(const QString& path) {
    return statOrThrow(path).st_size == 2;
}

void writeTextRecord(const QString& path, int recordNumber, const QString& text) {
    const qint64 offset = recordOffset(path, recordNumber);
    const QByteArray record = detail::textRecordBytes(text, path);
    Fd fd(openFile(path, O_RDWR | O_CREAT));
    if (!fd.valid())
        fail(Kind::WriteFailed, path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail(Kind::ReadFailed, path, errno);
    // A gap before the record reads as records of spaces, never as zero bytes.
    if (st.st_size < offset) {
        const QByteArray spaces(qMin<qint64>(offset - st.st_size, 65536), ' ');
        for (qint64 at = st.st_size; at < offset; at += spaces.size())
            pwriteAll(fd.get(), spaces.constData(), qMin<qint64>(spaces.size(), offset - at), at,
                      path);
    }
    pwriteAll(fd.get(), record.constData(), record.size(), offset, path);
    syncAndClose(fd, path);
}

QString readTextRecord(const QString& path, int recordNumber) {
    const qint64 offset = recordOffset(path, recordNumber);
    Fd fd(openFile(path, O_RDONLY));
    if (!fd.valid())
        fail(isMissing(errno) ? Kind::MissingFile : Kind::ReadFailed, path, errno);
    QByteArray record(kRecordBytes, Qt::Uninitialized);
    qint64 got = 0;
    while (got < kRecordBytes) {
        const ssize_t n =
            ::pread(fd.get(), record.data() + got, size_t(kRecordBytes - got), off_t(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(Kind::ReadFailed, path, errno);
        }
        if (n == 0)
            break;
        got += n;
    }
    record.truncate(got);
    return detail::decodeTextRecord(record, path, recordNumber, offset);
}

void touchAndDelete(const QString& create, const QString& deletePattern) {
    const QString directory = directoryOf(deletePattern);
    const QString pattern = fileNameOf(deletePattern);
    const QString prefix = directoryPrefixOf(deletePattern);
    // The touch only makes sure that the pattern finds something. A name that is there and is
    // about to be deleted is left as it is, so that the file a link leads to is not emptied
    // just before the link goes.
    struct stat there {};
    if (::lstat(QFile::encodeName(create).constData(), &there) != 0 || S_ISDIR(there.st_mode) ||
        directoryOf(create) != directory || !wildcardMatch(pattern, fileNameOf(create)))
        touchEmpty(create);

    DIR* dir = ::opendir(QFile::encodeName(directory).constData());
    if (!dir)
        fail(isMissing(errno) ? Kind::NothingToDelete : Kind::ReadFailed, deletePattern, errno);
    QStringList matches;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        if (wildcardMatch(pattern, name))
            matches.append(prefix + name);
    }
    ::closedir(dir);

    int deleted = 0;
    for (const QString& path : std::as_const(matches)) {
        struct stat st {};
        const QByteArray name = QFile::encodeName(path);
        if (::lstat(name.constData(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (::unlink(name.constData()) != 0) {
            if (errno == ENOENT)
                continue;
            fail(Kind::WriteFailed, path, errno);
        }
        ++deleted;
    }
    if (deleted == 0)
        throw StoreError(Kind::NothingToDelete, deletePattern);
}

void copyFile(const QString& source, const QString& target) {
    // A copy of a link's file is a regular file with that file's bytes and mode.
    const QByteArray content = detail::readWholeFile(source);
    struct stat st {};
    if (::stat(QFile::encodeName(source).constData(), &st) != 0)
        fail(Kind::ReadFailed, source, errno);
    detail::replaceFile(target, content, &st);
}

void deleteFile(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        fail(isMissing(errno) ? Kind::NothingToDelete : Kind::WriteFailed, path, errno);
}

qint64 fileLength(const QString& path) {
    return statOrThrow(path).st_size;
}

bool fileExists(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int countLines(const QString& path) {
    return countLinesOf(detail::readWholeFile(path));
}

DataDirLock::DataDirLock(const DataDir& dir) {
    m_fd = openFile(dir.path(), O_RDONLY | O_DIRECTORY);
    if (m_fd < 0)
        fail(isMissing(errno) ? Kind::MissingFile : Kind::ReadFailed, dir.path(), errno);
    int result;
    do
        result = ::flock(m_fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(m_fd);
        fail(Kind::WriteFailed, dir.path(), error);
    }
}

DataDirLock::~DataDirLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int saveMemo(const DataDir& dir, const MemoEntry& entry, const QString& memoText) {
    const QString list = dir.file(files::MemoList);
    const QString counter = dir.file(files::MemoCounter);
    const QString archive = dir.file(files::MemoArchive);
    // Refuse a text or stamp that cannot be stored before anything is written.
    formatRecordLine(fields(entry), list);
    detail::textRecordBytes(memoText, archive);

    DataDirLock lock(dir);
    finishInterruptedMove(dir);
    ListAppend append(list);
    // The counter should equal the list's line count; where the two disagree (a counter lost,
    // garbled or left behind by an interrupted save) the list is the truth, because line n and
    // record n must stay paired. So the count is taken from the list.
    const int memoCount = append.isEmptyList() ? 1 : append.lineCount() + 1;
    if (memoCount > 32767)
        throw StoreError(Kind::OutOfRange, counter, QString::number(memoCount));

    // The list line is the commit point: the archive record is in place before the line that
    // refers to it, and the counter follows.
    writeTextRecord(archive, memoCount, memoText);
    append.append(formatRecordLine(fields(entry), list));
    try {
        writeRecordLine(counter, {qint16(memoCount)});
    } catch (const StoreError& e) {
        // The memo is saved once its line is in the list; the next save takes the count from
        // the list and writes the counter again.
        qWarning("%s", e.what());
    }
    return memoCount;
}

void savePicture(const DataDir& dir, const PictureEntry& entry) {
    DataDirLock lock(dir);
    finishInterruptedMove(dir);
    addListEntry(dir.file(files::PictureList), fields(entry));
}

} // namespace tamu::store
