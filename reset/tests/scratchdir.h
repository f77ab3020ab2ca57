/*
 * Builds a directory on disk from a map of names to bytes and reads it back as the same kind of
 * map. A test composes its starting state with merged(), constructs a ScratchDir from it, runs
 * code that works on the current directory, then compares content() with an expected map.
 */
#pragma once

#include "store/testing/datafiles.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

// A fresh temporary directory made the current one for the life of the object, and the
// directory's content as name -> bytes (a subdirectory shows as kSubdirectory).
using Files = QMap<QString, QByteArray>;

inline const QByteArray kSubdirectory = QByteArrayLiteral("<subdirectory>");

inline const Files kInitialSet = tamu::store::testing::kInitialFiles;

class ScratchDir {
public:
    explicit ScratchDir(const Files& content)
        : m_previous(QDir::currentPath()) {
        QVERIFY(m_dir.isValid());
        for (auto it = content.begin(); it != content.end(); ++it) {
            const QString path = m_dir.filePath(it.key());
            if (it.value() == kSubdirectory) {
                QVERIFY(QDir().mkdir(path));
                continue;
            }
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(it.value()), it.value().size());
        }
        QVERIFY(QDir::setCurrent(m_dir.path()));
    }
    // The body runs before m_dir is destroyed, so the process has left the directory by the time
    // QTemporaryDir deletes it.
    ~ScratchDir() { QDir::setCurrent(m_previous); }

    Files content() const {
        Files files;
        // Without QDir::Hidden a dot file such as ".bak" would not be listed.
        QDirIterator it(m_dir.path(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            it.next();
            if (it.fileInfo().isDir()) {
                files.insert(it.fileName(), kSubdirectory);
                continue;
            }
            QFile file(it.filePath());
            if (file.open(QIODevice::ReadOnly))
                files.insert(it.fileName(), file.readAll());
        }
        return files;
    }

private:
    QString m_previous;
    QTemporaryDir m_dir;
};

inline Files merged(Files base, const Files& over) {
    // A key in both maps takes the value from over: {a:1} merged with {a:2, b:3} gives {a:2, b:3}.
    for (auto it = over.begin(); it != over.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}
