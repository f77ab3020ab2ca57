#include "singleinstance.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamu::platform {

namespace {

QString lockPath(const QString& name) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return runtime + QLatin1Char('/') + name + QStringLiteral(".lock");
    return QStringLiteral("/tmp/%1-%2.lock").arg(name).arg(getuid());
}

[[noreturn]] void fail(const QString& path, int error) {
    throw std::runtime_error(QStringLiteral("二重起動を調べるロックファイル %1 を開けません: %2")
                                 .arg(path, QString::fromLocal8Bit(std::strerror(error)))
                                 .toStdString());
}

} // namespace

bool claimSingleInstance(const QString& name) {
    // Held for the life of the process; closing the descriptor would give the lock up.
    static QHash<QString, int> held;
    if (held.contains(name))
        return true;
    const QString path = lockPath(name);
    const int fd =
        open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        fail(path, errno);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        close(fd);
        fail(path, EPERM);
    }
    int r;
    do
        r = flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK)
            return false;
        fail(path, error);
    }
    held.insert(name, fd);
    return true;
}

} // namespace tamu::platform
