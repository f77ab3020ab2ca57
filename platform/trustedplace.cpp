#include "trustedplace.h"

#include "app.h"
#include "store/datafiles.h"
#include "store/fileio.h"
#include "store/journal.h"
#include "store/storeerror.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tamu::platform {

namespace {

// Single quotes for a shell, so that the command can be pasted as it is.
QString shellQuoted(const QString& path) {
    static const QString safe = QStringLiteral("/._-+,:@%");
    bool plain = !path.isEmpty();
    for (QChar c : path)
        plain = plain && ((c.isLetterOrNumber() && c.unicode() < 128) || safe.contains(c));
    if (plain)
        return path;
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString realPath(const QString& path) {
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer))
        return {};
    return QFile::decodeName(buffer);
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

enum class Sharing { Never, WhereSticky };

// The problem with one path, empty when there is none.
QString problemWith(const QString& path, Sharing sharing) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("%1 を調べられません: %2")
            .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (st.st_uid != ::getuid() && st.st_uid != 0)
        return QStringLiteral("%1 は別のユーザー (uid %2) のものです。自分か root のものでない"
                              "場所では起動しません。")
            .arg(path)
            .arg(st.st_uid);
    const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (shared &&
        !(sharing == Sharing::WhereSticky && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)))
        return QStringLiteral("%1 は他のユーザーも書き換えられるため、起動しません。\n"
                              "次のコマンドで直してから起動してください:\n  chmod go-w %2")
            .arg(path, shellQuoted(path));
    return {};
}

// path itself (never shared) and every folder above it up to the root.
QString problemWithPlace(const QString& realPathOf) {
    QString problem = problemWith(realPathOf, Sharing::Never);
    for (QString up = realPathOf; problem.isEmpty() && up != QLatin1String("/");) {
        up = parentOf(up);
        problem = problemWith(up, Sharing::WhereSticky);
    }
    return problem;
}

// The journal's folders hold what the programs read back and start: inside the data
// directory, the user's alone, never a link to a folder elsewhere.
QString problemWithJournalFolders(const QString& directory) {
    const QString journal = directory + QLatin1Char('/') + store::files::OpenItems;
    for (const QString& folder : {journal, journal + QStringLiteral("/ripped"),
                                  journal + QLatin1Char('/') + store::kDamagedFolder}) {
        struct stat st {};
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
            continue; // made by the programs, 0700, when first needed
        if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
            return QStringLiteral("%1 がフォルダーではない (リンクなど) ため、起動しません。\n"
                                  "中身を確かめ、次のコマンドで取り除いてから起動してください:\n"
                                  "  rm %2")
                .arg(folder, shellQuoted(folder));
        if (QString problem = problemWith(folder, Sharing::Never); !problem.isEmpty())
            return problem;
    }
    return {};
}

} // namespace

QString untrustedPlaceMessage(const QString& dataDir, const QStringList& programs) {
    const QString directory = realPath(dataDir);
    if (directory.isEmpty())
        return problemWith(dataDir, Sharing::Never);
    if (QString problem = problemWithPlace(directory); !problem.isEmpty())
        return problem;
    if (QString problem = problemWithJournalFolders(directory); !problem.isEmpty())
        return problem;
    for (const QString& program : programs) {
        const QString inDir = directory + QLatin1Char('/') + program;
        struct stat st {};
        if (::lstat(QFile::encodeName(inDir).constData(), &st) != 0)
            continue; // nothing there to start, and no one else can put anything there
        // A link that leads nowhere yet: the place its file would appear must be safe as well.
        QString file;
        try {
            file = store::detail::resolveForWrite(inDir);
        } catch (const store::StoreError&) {
            continue; // a loop of links starts nothing
        }
        QString real = realPath(file);
        if (real.isEmpty()) {
            const QString folder = realPath(parentOf(file));
            if (folder.isEmpty())
                continue;
            real = folder;
        }
        if (QString problem = problemWithPlace(real); !problem.isEmpty())
            return problem;
    }
    return {};
}

QString untrustedDataDirMessage() {
    return untrustedPlaceMessage(store::DataDir::current().startDir(), kStartedPrograms);
}

void refuseUntrustedDataDir(const QString& title) {
    const QString problem = untrustedDataDirMessage();
    if (!problem.isEmpty())
        reportFatal(title, problem);
}

} // namespace tamu::platform
