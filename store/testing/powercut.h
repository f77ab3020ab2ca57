#pragma once

#include "store/fileio.h"

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

// For crash tests: what a power cut may leave of a folder the store writes in. File data and
// folder entries that no fsync covered may be lost: the model keeps every file's bytes as of its
// last fsync, and the names made, renamed and unlinked that no fsync of their folders (all of
// them, for a rename between two) covered yet; everything there when it starts counts as on
// the disk.
namespace tamu::store::testing {

// A folder's files by path relative to it, with their bytes; a folder's path ends in "/".
using Tree = QMap<QString, QByteArray>;

inline Tree readTree(const QString& root, const QString& relative = {}) {
    Tree tree;
    const QDir folder(root + relative);
    for (const QFileInfo& entry : folder.entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = relative + entry.fileName();
        if (entry.isDir() && !entry.isSymLink()) {
            tree.insert(path + u'/', {});
            tree.insert(readTree(root, path + u'/'));
        } else {
            QFile file(entry.filePath());
            tree.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        }
    }
    return tree;
}

// Into root, an empty folder; a parent folder sorts before what it holds.
inline bool writeTree(const QString& root, const Tree& tree) {
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        if (it.key().endsWith(u'/')) {
            if (!QDir().mkpath(root + it.key()))
                return false;
            continue;
        }
        QFile file(root + it.key());
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

class PowerCut final : public detail::FileObserver {
public:
    // root: the folder followed, with its trailing "/".
    explicit PowerCut(QString root)
        : m_root(std::move(root)) {
        syncedFileSystem();
    }

    void made(const QString& path) override {
        if (const auto name = relative(path))
            m_changes.append({Change::Create, *name, {}, 0, {}, {}, {}, {folderOf(*name)}});
    }

    void renaming(const QString& from, const QString& to) override {
        const auto source = relative(from);
        const auto target = relative(to);
        if (!source || !target)
            return;
        m_changes.append({Change::Rename,
                          *source,
                          *target,
                          fileAt(from).value_or(0),
                          fileAt(to),
                          contentOf(from),
                          contentOf(to),
                          {folderOf(*source), folderOf(*target)}});
    }

    void unlinking(const QString& path) override {
        const auto name = relative(path);
        if (!name)
            return;
        m_changes.append({Change::Unlink,
                          *name,
                          {},
                          fileAt(path).value_or(0),
                          {},
                          contentOf(path),
                          {},
                          {folderOf(*name)}});
    }

    void opened(int fd, bool existed) override {
        struct stat st {};
        if (existed || ::fstat(fd, &st) != 0)
            return;
        // A new file, though its inode number may have been another's: nothing of it is on
        // the disk until it is synced, and its name only once its folder is.
        m_fileOf[st.st_ino] = ++m_files;
        made(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)));
    }

    void synced(int fd) override {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return;
        const QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
        if (S_ISDIR(st.st_mode)) {
            const auto folder = relative(path + u'/');
            if (!folder)
                return;
            for (Change& change : m_changes)
                change.folders.remove(*folder);
            m_changes.removeIf([](const Change& change) { return change.folders.isEmpty(); });
        } else if (relative(path)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                m_data[fileOf(st.st_ino)] = file.readAll();
        }
    }

    void syncedFileSystem() override {
        m_changes.clear();
        const Tree now = readTree(m_root);
        for (auto it = now.begin(); it != now.end(); ++it)
            if (const auto file = fileAt(m_root + it.key()))
                m_data[*file] = it.value();
    }

    // The states a power cut now may leave: everything no sync covered lost (file data as its
    // last fsync left it, every uncovered creation, rename and unlink undone, the latest first,
    // a rename as a whole); and each uncovered rename or unlink undone alone.
    QList<Tree> states() {
        const Tree now = readTree(m_root);
        Tree lost;
        for (auto it = now.begin(); it != now.end(); ++it) {
            const auto file = fileAt(m_root + it.key());
            lost.insert(it.key(),
                        it.key().endsWith(u'/') || !file ? it.value() : m_data.value(*file));
        }
        for (auto change = m_changes.crbegin(); change != m_changes.crend(); ++change) {
            switch (change->kind) {
            case Change::Create:
                lost.removeIf(
                    [&](const auto& entry) { return entry.key().startsWith(change->from); });
                break;
            case Change::Rename:
                if (lost.contains(change->to))
                    lost.insert(change->from, lost.take(change->to));
                if (change->replacedFile)
                    lost.insert(change->to, m_data.value(*change->replacedFile));
                break;
            case Change::Unlink:
                lost.insert(change->from, m_data.value(change->file));
                break;
            }
        }
        QList<Tree> states{lost};
        for (const Change& change : m_changes) {
            if (change.kind == Change::Create)
                continue;
            Tree undone = now;
            if (change.moved)
                undone.insert(change.from, *change.moved);
            if (change.kind == Change::Rename) {
                if (change.replaced)
                    undone.insert(change.to, *change.replaced);
                else
                    undone.remove(change.to);
            }
            states.append(undone);
        }
        return states;
    }

private:
    // A name made, renamed or unlinked, until syncs of its folders cover it.
    struct Change {
        enum Kind { Create, Rename, Unlink } kind;
        QString from; // the name made (a folder's ends in "/"), renamed or unlinked
        QString to;
        quint64 file = 0;                    // renamed or unlinked
        std::optional<quint64> replacedFile; // at to
        std::optional<QByteArray> moved;     // from's bytes then
        std::optional<QByteArray> replaced;  // to's bytes then
        QSet<QString> folders;
    };

    std::optional<QString> relative(const QString& path) const {
        QString clean = QDir::cleanPath(path);
        if (path.endsWith(u'/'))
            clean += u'/';
        if (!clean.startsWith(m_root))
            return std::nullopt;
        return clean.mid(m_root.size());
    }

    static QString folderOf(const QString& path) {
        return path.left(path.lastIndexOf(u'/', path.endsWith(u'/') ? -2 : -1) + 1);
    }

    static std::optional<QByteArray> contentOf(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

    // Files by inode, told apart from earlier files of the same inode number.
    quint64 fileOf(ino_t inode) {
        auto it = m_fileOf.find(inode);
        if (it == m_fileOf.end())
            it = m_fileOf.insert(inode, ++m_files);
        return *it;
    }

    // The regular file at path.
    std::optional<quint64> fileAt(const QString& path) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        return fileOf(st.st_ino);
    }

    QString m_root;
    QHash<ino_t, quint64> m_fileOf;
    quint64 m_files = 0;
    QHash<quint64, QByteArray> m_data;
    QList<Change> m_changes;
};

inline QByteArray serialise(const QList<Tree>& states) {
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << states;
    return bytes;
}

inline QList<Tree> deserialise(const QByteArray& bytes) {
    QList<Tree> states;
    QDataStream stream(bytes);
    stream >> states;
    return states;
}

} // namespace tamu::store::testing
