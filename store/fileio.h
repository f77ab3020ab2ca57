#pragma once

#include "storeerror.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

struct stat;

// The store's system calls: the data files need what Qt's file classes do not offer (flock,
// O_NOFOLLOW, fsync of a file and of its directory, a rename over a file a link leads to).
// Also used by the platform layer; not for the programs.
namespace tamu::store::detail {

// Throws StoreError(kind) naming path, with the system's text for error.
[[noreturn]] void fail(StoreError::Kind kind, const QString& path, int error);

// The seam for crash tests: every rename, unlink and fsync of the store goes through these, and
// each is preceded by a crash point, numbered 1, 2, ... in the order the process reaches them. A
// test's hook can end the process at point k, cutting a write off at each of its steps in turn.
// Without a hook a crash point costs one predictable branch.
using CrashHook = void (*)(int point);
// Installs hook (nullptr: none) and numbers the next crash point 1.
void setCrashHook(CrashHook hook);
// rename(2), unlink(2), fsync(2) and syncfs(2) after a crash point; -1 with errno set on failure.
int renamePath(const QString& from, const QString& to);
int unlinkPath(const QString& path);
int syncFile(int fd);
int syncFileSystem(int fd);

// The seam for power-cut tests: sees every rename and unlink of the store before it is made,
// every file and folder it made, and every sync that succeeded, so that a test can tell what a
// power cut at a crash point may take back. Without an observer each costs one predictable branch.
class FileObserver {
public:
    virtual ~FileObserver() = default;
    // A folder made.
    virtual void made(const QString& path) = 0;
    virtual void renaming(const QString& from, const QString& to) = 0;
    virtual void unlinking(const QString& path) = 0;
    // A file opened with O_CREAT; existed: whether the name was there before.
    virtual void opened(int fd, bool existed) = 0;
    virtual void synced(int fd) = 0;
    virtual void syncedFileSystem() = 0;
};
void setFileObserver(FileObserver* observer);

// mkdir(2) of a folder only its owner may enter; -1 with errno set on failure.
int makeFolder(const QString& path);

// Missing means the name leads nowhere, also through a path part that is no directory.
bool isMissing(int error);

// Owns a file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept;
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes it now. Closing can report a failed write (NFS), so a writer checks the result.
    int close();
    // Gives it up without closing it.
    int take();

private:
    int m_fd;
};

// A data file made anew is its owner's alone; a file that is there keeps its mode.
inline constexpr mode_t kNewFileMode = 0600;

// open(2) with O_CLOEXEC, again after a signal; -1 with errno set on failure.
int openFile(const QString& path, int flags, mode_t mode = kNewFileMode);

// All of content, at the file offset given (pwrite) or, for -1, at the current one; throws
// WriteFailed naming path.
void writeAll(int fd, const QByteArray& content, const QString& path, qint64 offset = -1);

// Up to length bytes from the file offset given (pread) or, for -1, from the current one: fewer
// only at the end of the file. Throws ReadFailed naming path.
QByteArray readAt(int fd, qint64 length, const QString& path, qint64 offset = -1);

// Makes renames and removals in directory durable; a file system that cannot sync a directory
// still has them in place, so a failure here is no failure.
void syncDirectory(const QString& directory);

// The directory of path ("." for a bare name), and the part of path up to and including its
// last "/" (empty for a bare name).
QString directoryOf(const QString& path);
QString directoryPrefixOf(const QString& path);

// The whole file; throws MissingFile or ReadFailed.
QByteArray readWholeFile(const QString& path);

// Where every write to path lands: a symbolic link is followed, link by link (a relative target
// from the link's own directory), to the name it leads to, which need not exist yet. path itself
// when it is no link. Throws WriteFailed for a loop of links.
QString resolveForWrite(const QString& path);

// Atomic rewrite of the file path leads to (through links, so a link stays a link): a temporary
// file beside that file, write, fsync, rename over it. The new content keeps the file's mode and
// group (those of like where given: a copy takes its source's); a file made anew is 0600. Errors
// name path (and the link's file when they differ).
// Durability: hand-off files are read by the next process at once and are worth no flush to
// the disk.
enum class Durability { Durable, Volatile };
void replaceFile(const QString& path, const QByteArray& content, const struct stat* like = nullptr,
                 Durability durability = Durability::Durable);

// A fresh name for a temporary file (".tamu-XXXXXX.tmp": never taken for a data file, never
// matching "*.bak"), and the pattern that matches every such name. A writer holds its
// temporary file flock()ed until it is renamed in.
QString temporaryName();
QString temporaryPattern();

// A new temporary file, read-write, flock()ed, named directoryPrefix + temporaryName(). fd is
// invalid, with errno set, when none could be made.
struct Temporary {
    QString path;
    Fd fd;
};
Temporary createTemporary(const QString& directoryPrefix);

// A new version of the file target: written under a temporary name beside it, flock()ed, then
// renamed over it by commit(). The writer may keep the descriptor (and with it the lock) of the
// file it has become; one never committed is removed. Errors name errorPath (and target when
// the two differ: a write through a link).
class PendingFile {
public:
    explicit PendingFile(QString target, QString errorPath = {});
    ~PendingFile();
    PendingFile(PendingFile&&) noexcept = default;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int fd() const { return m_temporary.fd.get(); }
    void write(const QByteArray& content);
    void sync();
    // Closes it before the commit, for a writer of many files that renames them by path; the
    // lock goes with it.
    void close();
    void commit();
    Fd takeFd() { return std::move(m_temporary.fd); }
    [[noreturn]] void fail(int error) const;

private:
    QString m_target;
    QString m_errorPath;
    Temporary m_temporary;
    bool m_committed = false;
};

} // namespace tamu::store::detail
