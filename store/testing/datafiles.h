#pragma once

#include "store/datafiles.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

// For tests: a data directory in a fresh temporary folder, its files written and read as bytes.
namespace tamu::store::testing {

using Files = QMap<QString, QByteArray>;

// The data directory as Reset leaves it.
inline const Files kInitialFiles = {
    {files::Settings, QByteArrayLiteral("500,500,\"\",1,1\r\n")},
    {files::MemoList, QByteArrayLiteral("\r\n")},
    {files::Transfer, QByteArrayLiteral("\r\n")},
    {files::PictureList, QByteArrayLiteral("\r\n")},
    {files::MemoCounter, QByteArrayLiteral("1\r\n")},
};

// kInitialFiles with the settings line given; without a settings file for a null one.
inline Files initialWith(const QByteArray& settings) {
    Files initial = kInitialFiles;
    if (settings.isNull())
        initial.remove(files::Settings);
    else
        initial.insert(files::Settings, settings);
    return initial;
}

class DataFiles {
public:
    // An empty folder, or one holding the files given.
    explicit DataFiles(const Files& initial = {})
        : m_dir(m_temp.path()) {
        for (auto it = initial.begin(); it != initial.end(); ++it)
            write(it.key(), it.value());
    }

    const DataDir& dir() const { return m_dir; }
    QString path(const QString& name) const { return m_dir.file(name); }

    void write(const QString& name, const QByteArray& bytes) const {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    // Empty for a missing file; exists() tells the two apart.
    QByteArray read(const QString& name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool exists(const QString& name) const { return QFile::exists(path(name)); }
    void remove(const QString& name) const { QFile::remove(path(name)); }
    QStringList names() const { return snapshot().keys(); }

    // Every file by name, with its bytes.
    QMap<QString, QByteArray> snapshot() const {
        QMap<QString, QByteArray> files;
        for (const QString& name : QDir(m_temp.path()).entryList(QDir::Files))
            files[name] = read(name);
        return files;
    }

private:
    QTemporaryDir m_temp;
    DataDir m_dir;
};

} // namespace tamu::store::testing
