#include "datastore.h"

#include "codepage.h"
#include "fileio.h"
#include "journal.h"
#include "log.h"
#include "shared.h"
#include "storeerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamu::store {

namespace {

using Kind = StoreError::Kind;
using detail::fail;
using detail::Fd;
using detail::isMissing;
using detail::openFile;

void syncAndClose(Fd& fd, const QString& path) {
    if (detail::syncFile(fd.get()) != 0)
        fail(Kind::WriteFailed, path, errno);
    if (fd.close() != 0)
        fail(Kind::WriteFailed, path, errno);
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

    int lineCount() const { return countLinesOf(detail::readAt(m_fd.get(), m_length, m_path, 0)); }

    // True when the list was an empty list and now holds only this line.
    bool append(const QByteArray& line, ListCommit* commit = nullptr) {
        if (commit)
            commit->before(isEmptyList() ? 0 : m_length);
        if (isEmptyList()) {
            m_fd.close();
            detail::replaceFile(m_path, line);
            return true;
        }
        try {
            detail::writeAll(m_fd.get(), line, m_path);
            if (detail::syncFile(m_fd.get()) != 0)
                fail(Kind::WriteFailed, m_path, errno);
        } catch (...) {
            [[maybe_unused]] const int cut = ::ftruncate(m_fd.get(), off_t(m_length));
            detail::syncFile(m_fd.get());
            throw;
        }
        if (m_fd.close() != 0)
            fail(Kind::WriteFailed, m_path, errno);
        return false;
    }

private:
    QString m_path;
    Fd m_fd;
    qint64 m_length = 0;
};

} // namespace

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

void writeTextRecord(const QString& path, int recordNumber, const QString& text,
                     const QByteArray& keptRecord) {
    const qint64 offset = recordOffset(path, recordNumber);
    const QByteArray record = textRecordBytes(text, keptRecord, path);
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
            detail::writeAll(fd.get(), spaces.left(qMin<qint64>(spaces.size(), offset - at)), path,
                             at);
    }
    detail::writeAll(fd.get(), record, path, offset);
    syncAndClose(fd, path);
}

QString readTextRecord(const QString& path, int recordNumber, QByteArray* bytes) {
    const qint64 offset = recordOffset(path, recordNumber);
    Fd fd(openFile(path, O_RDONLY));
    if (!fd.valid())
        fail(isMissing(errno) ? Kind::MissingFile : Kind::ReadFailed, path, errno);
    const QByteArray record = detail::readAt(fd.get(), kRecordBytes, path, offset);
    QString text = decodeTextRecord(record, path, recordNumber, offset);
    if (bytes)
        *bytes = record.leftJustified(kRecordBytes, ' ');
    return text;
}

void touchAndDelete(const QString& create, const QString& deletePattern) {
    const QString directory = detail::directoryOf(deletePattern);
    const QString pattern = fileNameOf(deletePattern);
    const QString prefix = detail::directoryPrefixOf(deletePattern);
    // The touch only makes sure that the pattern finds something. A name that is there and is
    // about to be deleted is left as it is, so that the file a link leads to is not emptied
    // just before the link goes.
    struct stat there {};
    if (::lstat(QFile::encodeName(create).constData(), &there) != 0 || S_ISDIR(there.st_mode) ||
        detail::directoryOf(create) != directory || !QDir::match(pattern, fileNameOf(create)))
        touchEmpty(create);

    const QFileInfo folder(directory);
    if (!folder.isDir())
        throw StoreError(Kind::NothingToDelete, deletePattern);
    if (!folder.isReadable())
        fail(Kind::ReadFailed, deletePattern, EACCES);
    // Every kind of entry, links to folders and dangling links too: the lstat below decides.
    const QStringList matches = QDir(directory).entryList(
        {pattern}, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    int deleted = 0;
    for (const QString& match : matches) {
        const QString path = prefix + match;
        struct stat st {};
        const QByteArray name = QFile::encodeName(path);
        if (::lstat(name.constData(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (detail::unlinkPath(path) != 0) {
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
    if (detail::unlinkPath(path) != 0)
        fail(isMissing(errno) ? Kind::NothingToDelete : Kind::WriteFailed, path, errno);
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

int saveMemo(const DataDir& dir, const MemoEntry& entry, const QString& memoText,
             const QByteArray& keptRecord, ListCommit* commit) {
    const QString list = dir.file(files::MemoList);
    const QString counter = dir.file(files::MemoCounter);
    const QString archive = dir.file(files::MemoArchive);
    // Refuse a text or stamp that cannot be stored before anything is written.
    formatRecordLine(fields(entry), list);
    textRecordBytes(memoText, keptRecord, archive);

    ListsLock lock(dir);
    ListAppend append(list);
    // The counter should equal the list's line count; where the two disagree (a counter lost,
    // garbled or left behind by an interrupted save) the list is the truth, because line n and
    // record n must stay paired. So the count is taken from the list.
    const int memoCount = append.isEmptyList() ? 1 : append.lineCount() + 1;
    if (memoCount > 32767)
        throw StoreError(Kind::OutOfRange, counter, QString::number(memoCount));

    // The list line is the commit point: the archive record is in place before the line that
    // refers to it, and the counter follows.
    writeTextRecord(archive, memoCount, memoText, keptRecord);
    append.append(formatRecordLine(fields(entry), list), commit);
    try {
        writeRecordLine(counter, {qint16(memoCount)});
    } catch (const StoreError& e) {
        // The memo is saved once its line is in the list; the next save takes the count from
        // the list and writes the counter again.
        qCWarning(lcTamu, "%s", qPrintable(e.message()));
    }
    if (commit)
        commit->after();
    sealLists(dir);
    return memoCount;
}

void savePicture(const DataDir& dir, const PictureEntry& entry, ListCommit* commit) {
    const QString list = dir.file(files::PictureList);
    const QByteArray line = formatRecordLine(fields(entry), list);
    ListsLock lock(dir);
    ListAppend(list).append(line, commit);
    if (commit)
        commit->after();
    sealLists(dir);
}

} // namespace tamu::store
