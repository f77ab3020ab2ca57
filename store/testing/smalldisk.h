#pragma once

#include "store/testing/datafiles.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tamu::store::testing {

// For tests of a full disk: a data directory that is a file system of its own, 64 KiB small,
// holding the files given. Mounting it needs root; mounted() tells.
class SmallDisk {
public:
    explicit SmallDisk(const Files& initial) {
        if (::geteuid() != 0 || ::mount("tmpfs", QFile::encodeName(m_mountPoint.path()).constData(),
                                        "tmpfs", 0, "size=64k,mode=0700") != 0)
            return;
        m_mounted = true;
        for (auto it = initial.begin(); it != initial.end(); ++it) {
            QFile file(m_dir.file(it.key()));
            if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
                m_mounted = false;
        }
    }
    ~SmallDisk() { ::umount2(QFile::encodeName(m_mountPoint.path()).constData(), MNT_DETACH); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const DataDir& dir() const { return m_dir; }

    // Takes every byte left; false when something else than a full disk stopped the filling.
    bool fill() const {
        const int fd =
            ::open(QFile::encodeName(filler()).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            return false;
        const QByteArray page(4096, '\0');
        int error = 0;
        for (const qsizetype chunk : {page.size(), qsizetype(1)}) {
            while (::write(fd, page.constData(), size_t(chunk)) == chunk) {
            }
            error = errno;
        }
        ::close(fd);
        return error == ENOSPC;
    }
    void free() const { QFile::remove(filler()); }

private:
    QString filler() const { return m_dir.file(QStringLiteral("filler")); }

    QTemporaryDir m_mountPoint;
    DataDir m_dir{m_mountPoint.path()};
    bool m_mounted = false;
};

} // namespace tamu::store::testing
