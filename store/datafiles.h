#pragma once

#include <QString>

#include <memory>

namespace tamu::store {

// File names of the data directory, each in the one form under which it is created: the file
// system tells case apart, so every program uses these exact forms.
namespace files {
inline const QString Settings = QStringLiteral("Tamu.dat");
inline const QString MemoList = QStringLiteral("TamuMM.dat");
inline const QString MemoCounter = QStringLiteral("TamuMMp.dat");
inline const QString MemoArchive = QStringLiteral("TamuMMa.dat");
inline const QString PictureList = QStringLiteral("TamuBM.dat");
inline const QString Transfer = QStringLiteral("TamuTM.dat");
inline const QString MemoTextTransfer = QStringLiteral("TamuTMb.dat");
inline const QString MemoListBackup = QStringLiteral("tamumm.bak");
inline const QString MemoArchiveBackup = QStringLiteral("TamuMMA.bak");
inline const QString PictureListBackup = QStringLiteral("tamubm.bak");
inline const QString SettingsBackup = QStringLiteral("tamu.bak");
inline const QString BackupPattern = QStringLiteral("*.bak");
// The open-item journal's folder.
inline const QString OpenItems = QStringLiteral("TamuOpen");
} // namespace files

// The data directory. The programs hold theirs, the current directory when they started, by a
// descriptor: the folder renamed or moved while they run is still theirs, its files reached
// through the descriptor (path() is "/proc/self/fd/N/"). A DataDir made from a name finds the
// folder by that name at each use. path() ends in "/".
class DataDir {
public:
    explicit DataDir(const QString& directory);
    // Held; by its name where it cannot be held (no /proc).
    static DataDir current();
    // The directory named, held from now on (as current()); by its name when it cannot be opened.
    static DataDir held(const QString& directory);

    // For the file operations: with the trailing "/".
    const QString& path() const { return m_path; }
    // Where the folder is now, without the trailing "/" ("/" stays "/"): the folder a program
    // starts in, the name a message gives.
    QString startDir() const;
    // The file name of the folder as it is now: a program to start in it.
    QString placeOf(const QString& name) const;
    QString file(const QString& name) const { return m_path + name; }

private:
    QString m_path;
    std::shared_ptr<const int> m_held; // the descriptor, closed with the last copy
};

// text with each path through a held folder's descriptor written as where that folder is now:
// for messages and logs.
QString shownPaths(QString text);

} // namespace tamu::store
