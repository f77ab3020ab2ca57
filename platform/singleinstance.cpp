#include "singleinstance.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamu::platform {

namespace {

[[noreturn]] void fail(const QString& path, int error) {
    throw std::runtime_error(QStringLiteral("二重起動を調べるロックファイル %1 を開けません: %2")
                                 .arg(path, QString::fromLocal8Bit(std::strerror(error)))
                                 .toStdString());
}

[[noreturn]] void failFolder(const QString& path, const QString& why) {
    throw std::runtime_error(QStringLiteral("二重起動を調べるロックのフォルダ %1 は使えません: %2")
                                 .arg(path, why)
                                 .toStdString());
}

// A folder that is the user's own and that no one else may write, not a link to one.
bool isPrivateFolder(const QString& path, struct stat* st) {
    return ::lstat(QFile::encodeName(path).constData(), st) == 0 && S_ISDIR(st->st_mode) &&
           st->st_uid == ::getuid() && (st->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString homeDirectory() {
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home))
        return home;
    const passwd* pw = ::getpwuid(::getuid());
    return pw ? QFile::decodeName(pw->pw_dir) : QString();
}

// Without a runtime directory: a folder of the user's own in the cache directory, made 0700
// (and the cache directory with it where missing).
QString privateCacheFolder() {
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache)) {
        const QString home = homeDirectory();
        if (home.isEmpty())
            failFolder(QStringLiteral("~/.cache"),
                       QStringLiteral("ホームディレクトリがありません"));
        cache = home + QStringLiteral("/.cache");
    }
    const QString folder = cache + QStringLiteral("/tamutoki");
    for (const QString& path : {cache, folder}) {
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
            fail(path, errno);
    }
    struct stat st {};
    if (!isPrivateFolder(folder, &st))
        failFolder(folder,
                   QStringLiteral("自分だけが書き込めるフォルダではありません (chmod 700 %1 "
                                  "で直せます)")
                       .arg(folder));
    return folder;
}

QString lockFolder() {
    // The runtime directory is the user's alone by definition; one that is not is passed over.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    struct stat st {};
    if (QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime, &st))
        return runtime;
    return privateCacheFolder();
}

} // namespace

QString privateRuntimeFolder() {
    return lockFolder();
}

bool claimSingleInstance(const QString& name) {
    // Held for the life of the process; closing the descriptor would give the lock up.
    static QHash<QString, int> held;
    if (held.contains(name))
        return true;
    const QString path = lockFolder() + QLatin1Char('/') + name + QStringLiteral(".lock");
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
