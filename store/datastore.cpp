#include "datastore.h"

#include "codepage.h"
#include "fileio.h"
#include "journal.h"
#include "storeerror.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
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

int openFile(const QString& path, int flags, mode_t mode = 0666) {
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

QString decodeTextRecord(const QByteArray& record) {
    QString text = decodeCp932(record);
    if (text.size() < kMemoTextLength)
        text.append(QString(kMemoTextLength - text.size(), QLatin1Char(' ')));
    return text;
}

void replaceFile(const QString& path, const QByteArray& content, Durability durability) {
    const QString directory = directoryOf(path);
    const QString prefix = directoryPrefixOf(path);
    QString temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = prefix + temporaryName();
        fd = openFile(temporary, O_WRONLY | O_CREAT | O_EXCL);
        if (fd < 0 && errno != EEXIST)
            fail(Kind::WriteFailed, path, errno);
    }
    if (fd < 0)
        fail(Kind::WriteFailed, path, EEXIST);
    // Held until the rename, so a later start never takes it for one left by a killed save.
    ::flock(fd, LOCK_EX);

    Fd file(fd);
    const QByteArray temporaryFile = QFile::encodeName(temporary);
    try {
        writeAll(file.get(), content.constData(), content.size(), path);
        if (durability == Durability::Durable && ::fsync(file.get()) != 0)
            fail(Kind::WriteFailed, path, errno);
        if (::rename(temporaryFile.constData(), QFile::encodeName(path).constData()) != 0)
            fail(Kind::WriteFailed, path, errno);
        if (file.release() != 0)
            fail(Kind::WriteFailed, path, errno);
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
    return detail::decodeTextRecord(record);
}

void touchAndDelete(const QString& create, const QString& deletePattern) {
    touchEmpty(create);
    const QString directory = directoryOf(deletePattern);
    const QString pattern = fileNameOf(deletePattern);
    const QString prefix = directoryPrefixOf(deletePattern);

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
    detail::replaceFile(target, detail::readWholeFile(source));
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
    writeRecordLine(counter, {qint16(memoCount)});
    return memoCount;
}

void savePicture(const DataDir& dir, const PictureEntry& entry) {
    DataDirLock lock(dir);
    finishInterruptedMove(dir);
    addListEntry(dir.file(files::PictureList), fields(entry));
}

} // namespace tamu::store
