/*
 * Builds the path prefix through which data files are opened, and turns it back into a readable
 * folder name. A held DataDir keeps an O_PATH descriptor and prefixes file names with its
 * /proc/self/fd entry; if holding fails, the prefix is the directory's name. Paths for messages or
 * for starting programs ask the kernel at each call where the descriptor points.
 */
#include "datafiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamu::store {

namespace {

// "data//" becomes "data/", "/" stays as it is, and empty means the current directory.
QString withOneSlash(QString directory) {
    if (directory.isEmpty())
        return QStringLiteral("./");
    while (directory.size() > 1 && directory.endsWith(QLatin1Char('/')))
        directory.chop(1);
    if (directory != QLatin1String("/"))
        directory += QLatin1Char('/');
    return directory;
}

QString withoutSlash(const QString& path) {
    return path.size() > 1 ? path.chopped(1) : path;
}

QString descriptorPath(int fd) {
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

// Where the descriptor's folder is now; empty when the system cannot tell.
QString placeOfDescriptor(int fd) {
    char target[PATH_MAX];
    const ssize_t length =
        ::readlink(QFile::encodeName(descriptorPath(fd)).constData(), target, sizeof target);
    // readlink cuts a long target without an error, so a completely filled buffer counts as
    // failure.
    if (length <= 0 || length == ssize_t(sizeof target) || target[0] != '/')
        return {};
    return QFile::decodeName(QByteArray(target, length));
}

// The descriptor of directory; -1 when it cannot be opened or not be reached through /proc.
int holdDirectory(const QString& directory) {
    const int fd =
        ::open(QFile::encodeName(directory).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat held {};
    struct stat reached {};
    // The trailing slash makes stat go through the link into the folder; equal device and inode
    // numbers show that it is the one opened.
    if (::fstat(fd, &held) != 0 ||
        ::stat(QFile::encodeName(descriptorPath(fd) + u'/').constData(), &reached) != 0 ||
        held.st_dev != reached.st_dev || held.st_ino != reached.st_ino) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

DataDir::DataDir(const QString& directory)
    : m_path(withOneSlash(directory)) {}

DataDir DataDir::current() {
    DataDir dir = held(QStringLiteral("."));
    // A stored "." would change meaning with a later chdir, so the fallback keeps the absolute
    // path.
    if (!dir.m_held)
        dir.m_path = withOneSlash(QDir::currentPath());
    return dir;
}

DataDir DataDir::held(const QString& directory) {
    DataDir dir(directory);
    const int fd = holdDirectory(directory);
    if (fd < 0)
        return dir;
    dir.m_held = std::shared_ptr<const int>(new int(fd), [](const int* held) {
        ::close(*held);
        delete held;
    });
    // This text holds the bare descriptor number, so it is valid only while some copy of m_held
    // lives.
    dir.m_path = descriptorPath(fd) + u'/';
    return dir;
}

QString DataDir::startDir() const {
    if (m_held) {
        const QString now = placeOfDescriptor(*m_held);
        if (!now.isEmpty())
            return now;
    }
    return withoutSlash(m_path);
}

QString DataDir::placeOf(const QString& name) const {
    return withOneSlash(startDir()) + name;
}

QString shownPaths(QString text) {
    static const QRegularExpression held(QStringLiteral("/proc/self/fd/(\\d+)"));
    QRegularExpressionMatch match;
    qsizetype from = 0;
    while ((match = held.match(text, from)).hasMatch()) {
        const QString now = placeOfDescriptor(match.captured(1).toInt());
        const QString shown = now.isEmpty() ? match.captured() : now;
        text.replace(match.capturedStart(), match.capturedLength(), shown);
        // Searching resumes behind the inserted text; a path left unchanged would otherwise match
        // forever.
        from = match.capturedStart() + shown.size();
    }
    return text;
}

} // namespace tamu::store
