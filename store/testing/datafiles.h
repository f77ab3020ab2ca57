#pragma once

#include "store/datafiles.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

// For tests: a data directory in a fresh temporary folder, its files written and read as bytes.
namespace tamu::store::testing {

class DataFiles {
public:
    DataFiles()
        : m_dir(m_temp.path()) {}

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
