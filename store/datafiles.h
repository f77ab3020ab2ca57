#pragma once

#include <QString>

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

// The data directory: the current directory when the program started. path() ends in "/".
class DataDir {
public:
    explicit DataDir(const QString& directory);
    static DataDir current();

    const QString& path() const { return m_path; } // with the trailing "/"
    // Without the trailing "/"; "/" itself stays "/".
    QString startDir() const { return m_path.size() > 1 ? m_path.chopped(1) : m_path; }
    QString file(const QString& name) const { return m_path + name; }

private:
    QString m_path;
};

} // namespace tamu::store
