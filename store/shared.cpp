/*
 * Lets several machines work on one synced set of memo and picture lists without losing each
 * other's changes. Each list write is followed by a seal, a single file with the lists' bytes and
 * the base they started from; at the start SharedRestore reads the seals, pairs every side's items
 * with its base and writes the merged lists back. The steps share state on disk: finish() stores
 * the restored lists as the base file, and every later writeSeal reads that file again. The
 * constructor therefore has to run before the lists are emptied into the journal and finish()
 * after it. The clock's place goes a separate way, through a file of this machine only.
 */
#include "shared.h"

#include "codepage.h"
#include "datastore.h"
#include "fileio.h"
#include "journalfolder.h"
#include "log.h"
#include "recordline.h"
#include "storeerror.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <sys/stat.h>

namespace tamu::store {

namespace {

using Kind = StoreError::Kind;

// sealParts compares the whole first line with this, so seals written under another text are
// refused.
const QByteArray kSealMagic = QByteArrayLiteral("TamuShared 1");
const QString kMachineFile = QStringLiteral("machine");
const QString kBaseFile = QStringLiteral("base.dat");
const QString kPlaceFile = QStringLiteral("place.dat");
// How long a start waits for a memo list and archive of two writes to become one write's.
constexpr int kPairingWaitMs = 10000;
// The "*.take" filter in takeOver has to match a whole name, so a ".taken" marker is not picked up
// as a take file.
const QString kTakeSuffix = QStringLiteral(".take");
const QString kTakenSuffix = QStringLiteral(".taken");

// The files whose conflict copies the restore consumes: the seal and the lists are merged,
// the settings' copy is set aside (the version Syncthing kept stays in force).
const QStringList& consumedOriginals() {
    static const QStringList names = {files::Seal,        files::MemoList,    files::MemoArchive,
                                      files::MemoCounter, files::PictureList, files::Settings};
    return names;
}

// A missing file reads as empty, so callers cannot tell the two apart; any other read error still
// gets out, so that an unreadable list is not mistaken for an empty one.
QByteArray readIfThere(const QString& path) {
    try {
        return detail::readWholeFile(path);
    } catch (const StoreError& e) {
        if (e.kind() == Kind::MissingFile)
            return {};
        throw;
    }
}

QString ensureFolder(const DataDir& dir, const QString& name) {
    // The path keeps its trailing slash, as callers append file names to it directly. A folder
    // that is there already is no error.
    const QString folder = dir.file(name) + u'/';
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        detail::fail(Kind::WriteFailed, folder, errno);
    return folder;
}

QString localFolder(const DataDir& dir) {
    return ensureFolder(dir, files::LocalFolder);
}

// This machine's name in the seals it writes: the host's name and a random part, made once.
QString machineName(const DataDir& dir) {
    const QString path = localFolder(dir) + kMachineFile;
    // The kept name wins even when the host has been renamed since: the name is also that of this
    // machine's files in the open-on folder, and takeOver finds its marker by it.
    const QByteArray kept = readIfThere(path).trimmed();
    if (!kept.isEmpty())
        return QString::fromUtf8(kept);
    QString host = QSysInfo::machineHostName();
    // The name becomes part of a file name and one line of the seal's head, so slashes, spaces and
    // line breaks must go. A host "my_pc" gives "mypc-" and up to 16 hex digits; a host with
    // nothing left gives "machine-" and the digits.
    host.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9.-]")));
    const QString name = (host.isEmpty() ? QStringLiteral("machine") : host) + u'-' +
                         QString::number(QRandomGenerator::system()->generate64(), 16);
    detail::replaceFile(path, name.toUtf8() + '\n');
    return name;
}

ListBytes readLists(const DataDir& dir) {
    return {readIfThere(dir.file(files::MemoList)), readIfThere(dir.file(files::MemoArchive)),
            readIfThere(dir.file(files::PictureList))};
}

bool isEmptyListBytes(const QByteArray& bytes) {
    // formatLists writes a list without items as one blank line, so that form counts as empty just
    // as a missing file does.
    return bytes.isEmpty() || bytes == "\r\n";
}

void writeLists(const DataDir& dir, const ListItems& items) {
    const ListBytes bytes = formatLists(items);
    detail::replaceFile(dir.file(files::MemoArchive), bytes.memoArchive);
    detail::replaceFile(dir.file(files::MemoList), bytes.memoList);
    // The counter is never below 1: three memos give 3, and none gives 1, in step with the one
    // blank line an empty list holds.
    writeRecordLine(dir.file(files::MemoCounter),
                    {qint16(std::max<qsizetype>(1, items.memos.size()))});
    detail::replaceFile(dir.file(files::PictureList), bytes.pictureList);
}

// One side's version of one item, under the item's key: the identity of the base item it
// descends from (its stamp or path and the base item's place among those of that stamp or
// path), or for an item its base lacks, its identity and content.
template <typename Item> struct Version {
    // An item with a base item has the identity, U+001F and a number; a new one has the identity,
    // U+001E, the content, U+001E and a number. The differing separators keep the two kinds apart
    // when the sides are merged.
    QString key;
    Item item;
    bool contentChanged = false; // a memo's text
    bool moved = false;
};

// Pairs each item of a side with an item of that side's base of the same identity: first those
// whose content is the same, then the rest in order; so a rip, an edit or a memo of a stamp
// that another shares never shifts which base item another item descends from.
template <typename Item, typename IdOf, typename ContentOf, typename PlaceOf>
QList<Version<Item>> versionsOf(const QList<Item>& items, const QList<Item>& base, IdOf idOf,
                                ContentOf contentOf, PlaceOf placeOf) {
    // An empty key marks an item not paired yet; every key set below holds a separator, so it is
    // never empty.
    QList<Version<Item>> versions(items.size());
    QList<bool> used(base.size(), false);
    QList<int> baseOccurrence(base.size());
    QHash<QString, int> seen;
    // Numbers the base items of one identity from 0: stamps A, B, A get 0, 0, 1. Only the base's
    // order counts here, so two sides with the same base arrive at the same keys whatever each did
    // to its items.
    for (qsizetype j = 0; j < base.size(); ++j)
        baseOccurrence[j] = seen[idOf(base.at(j))]++;
    const auto pair = [&](bool sameContent) {
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (!versions.at(i).key.isEmpty())
                continue;
            for (qsizetype j = 0; j < base.size(); ++j) {
                // Each base item is given away once. Say the base holds stamp A with texts "x" and
                // "y" and the side has ripped the first: the pass for equal content ties the
                // remaining "y" to base number 1. By order alone it would take number 0 and pass
                // for an edit of "x".
                if (used.at(j) || idOf(base.at(j)) != idOf(items.at(i)) ||
                    (sameContent && contentOf(base.at(j)) != contentOf(items.at(i))))
                    continue;
                used[j] = true;
                versions[i] = {idOf(items.at(i)) + u'\x1f' + QString::number(baseOccurrence.at(j)),
                               items.at(i), contentOf(base.at(j)) != contentOf(items.at(i)),
                               placeOf(base.at(j)) != placeOf(items.at(i))};
                break;
            }
        }
    };
    // The exact pass has to come first; the second only shares out the base items it left over, to
    // items whose content was edited.
    pair(true);
    pair(false);
    QHash<QString, int> fresh;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!versions.at(i).key.isEmpty())
            continue;
        // The content is part of a new item's key, so the same new memo on two sides falls
        // together while different texts of one stamp stay apart. The number separates equal items
        // within a side: two on one side and one on another give the numbers 0, 1 and 0, hence two
        // items in the result.
        const QString id = idOf(items.at(i)) + u'\x1e' + contentOf(items.at(i));
        versions[i] = {id + u'\x1e' + QString::number(fresh[id]++), items.at(i), true, true};
    }
    return versions;
}

// Every key once, in the order of the first side that holds it: for each, the items its
// versions give (pick).
template <typename Item, typename Pick>
QList<Item> mergeVersions(const QList<QList<Version<Item>>>& sides, Pick pick) {
    // Only keys that some side still holds are visited. An item ripped on one side therefore stays
    // as long as another side has it, and goes once no side does.
    QList<Item> out;
    QSet<QString> done;
    for (const auto& side : sides) {
        for (const Version<Item>& version : side) {
            if (done.contains(version.key))
                continue;
            done.insert(version.key);
            // Keys are unique within a side, so this gathers at most one version from each, in the
            // order of the sides, and at least the one in hand. The pick functions rely on both:
            // "first" means the first side, and first() needs an element.
            QList<Version<Item>> all;
            for (const auto& other : sides) {
                for (const Version<Item>& v : other) {
                    if (v.key == version.key)
                        all.append(v);
                }
            }
            out += pick(all);
        }
    }
    return out;
}

QString memoId(const OpenMemo& memo) {
    return memo.entry.stamp;
}
QString memoText(const OpenMemo& memo) {
    return memo.text;
}
QString memoPlace(const OpenMemo& memo) {
    return QString::number(memo.entry.left) + u',' + QString::number(memo.entry.top);
}
QString picturePath(const PictureEntry& picture) {
    return picture.path;
}
QString picturePlace(const PictureEntry& picture) {
    return QString::number(picture.left) + u',' + QString::number(picture.top);
}

// Each distinct text some side gave it, else the place of the first side that moved it.
QList<OpenMemo> pickMemos(const QList<Version<OpenMemo>>& versions) {
    // With base text "a", sides holding "b", "b" and "c" give two memos, "b" and "c", each at the
    // place of the first side with that text. An edit outranks a move: where one side edited and
    // another only moved, the edited item's own place is used.
    QList<OpenMemo> out;
    QStringList texts;
    for (const auto& v : versions) {
        if (v.contentChanged && !texts.contains(v.item.text)) {
            texts.append(v.item.text);
            out.append(v.item);
        }
    }
    if (!out.isEmpty())
        return out;
    for (const auto& v : versions) {
        if (v.moved)
            return {v.item};
    }
    return {versions.first().item};
}

// Gives exactly one picture for a key, as a picture has no text that could differ, only a place.
QList<PictureEntry> pickPicture(const QList<Version<PictureEntry>>& versions) {
    for (const auto& v : versions) {
        if (v.moved)
            return {v.item};
    }
    return {versions.first().item};
}

// The items of this machine's journal files that the lists do not hold: a save writes the
// list before it removes the journal file.
ListItems openHere(const DataDir& dir, const ListItems& lists) {
    ListItems open;
    const QString folder = detail::journalFolderOf(dir);
    for (const JournalName& name : detail::journalNames(folder)) {
        OpenItem item;
        try {
            item = readJournal(dir, name.toString());
        } catch (const StoreError&) {
            continue; // the restore sets it aside
        }
        if (const auto* memo = std::get_if<OpenMemo>(&item)) {
            // takeOver adds these items to the lists without comparing, so one that stands in both
            // the list and the journal must be left out here, or it would be counted twice.
            if (!lists.memos.contains(*memo))
                open.memos.append(*memo);
        } else if (!lists.pictures.contains(std::get<PictureEntry>(item))) {
            open.pictures.append(std::get<PictureEntry>(item));
        }
    }
    return open;
}

QString uniqueTarget(const QString& folder, const QString& name) {
    QString target = folder + name;
    // exists() follows links and is false for a dangling one, hence the second test. A taken
    // "a.dat" is tried as "a.dat.1", then "a.dat.2".
    for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = folder + name + u'.' + QString::number(n);
    return target;
}

} // namespace

bool isSharedFolder(const DataDir& dir) {
    // Asks the disk at each call; a plain file of the marker's name does not count.
    return QFileInfo(dir.file(files::SyncMarker)).isDir();
}

ListItems parseLists(const ListBytes& bytes, const QString& name) {
    ListItems items;
    if (!isEmptyListBytes(bytes.memoList)) {
        RecordReader list(bytes.memoList, name);
        for (int recNo = 1; !list.atEnd(); ++recNo) {
            MemoEntry entry = readMemoEntry(list);
            const qint64 offset = qint64(recNo - 1) * kMemoTextLength;
            QByteArray record = bytes.memoArchive.mid(offset, kMemoTextLength);
            record.append(QByteArray(kMemoTextLength - record.size(), ' '));
            QString text = decodeTextRecord(record, name, recNo, offset);
            // The raw record stays with the text because formatLists passes both to
            // textRecordBytes when the memo is written again.
            items.memos.append({std::move(entry), std::move(text), std::move(record)});
        }
    }
    if (!isEmptyListBytes(bytes.pictureList)) {
        RecordReader list(bytes.pictureList, name);
        while (!list.atEnd())
            items.pictures.append(readPictureEntry(list));
    }
    return items;
}

ListBytes formatLists(const ListItems& items) {
    ListBytes bytes;
    // List line and archive record are added in the same turn, which keeps record n with line n
    // for parseLists.
    for (const OpenMemo& memo : items.memos) {
        bytes.memoList += formatRecordLine(fields(memo.entry), files::MemoList);
        bytes.memoArchive += textRecordBytes(memo.text, memo.record, files::MemoArchive);
    }
    for (const PictureEntry& picture : items.pictures)
        bytes.pictureList += formatRecordLine(fields(picture), files::PictureList);
    // Only the two lists get a blank line when empty; the archive stays at zero bytes.
    if (bytes.memoList.isEmpty())
        bytes.memoList = "\r\n";
    if (bytes.pictureList.isEmpty())
        bytes.pictureList = "\r\n";
    return bytes;
}

ListItems mergeSides(const QList<SharedSide>& sides) {
    QList<QList<Version<OpenMemo>>> memos;
    QList<QList<Version<PictureEntry>>> pictures;
    for (const SharedSide& side : sides) {
        memos.append(versionsOf(side.lists.memos, side.base.memos, memoId, memoText, memoPlace));
        // The place serves as the content too, since it is all that can change in a picture. A
        // picture new on two sides at different places thus gets two keys and stays in the list
        // twice; at the same place it is one.
        pictures.append(versionsOf(side.lists.pictures, side.base.pictures, picturePath,
                                   picturePlace, picturePlace));
    }
    return {mergeVersions(memos, pickMemos), mergeVersions(pictures, pickPicture)};
}

QByteArray sealBytes(const QString& machine, const ListBytes& lists, const ListBytes& base) {
    const auto sizes = [](const ListBytes& b) {
        return QByteArray::number(b.memoList.size()) + ' ' +
               QByteArray::number(b.memoArchive.size()) + ' ' +
               QByteArray::number(b.pictureList.size());
    };
    // Four lines of head, then six blocks back to back with nothing between them. The blocks hold
    // line breaks themselves, so only the sizes tell where one ends: lists of 40, 256 and 2 bytes
    // give the line "40 256 2". The order must stay that of sealParts, and the machine's name must
    // hold no line break.
    return kSealMagic + '\n' + machine.toUtf8() + '\n' + sizes(lists) + '\n' + sizes(base) + '\n' +
           lists.memoList + lists.memoArchive + lists.pictureList + base.memoList +
           base.memoArchive + base.pictureList;
}

SharedSide parseSeal(const QByteArray& bytes, const QString& path) {
    const SealParts parts = sealParts(bytes, path);
    // Stricter than sealParts: it also parses every record, so a damaged line in the base makes
    // the whole seal throw.
    return {parts.machine, parseLists(parts.lists, path), parseLists(parts.base, path)};
}

SealParts sealParts(const QByteArray& bytes, const QString& path) {
    QList<QByteArray> head;
    qsizetype at = 0;
    for (int i = 0; i < 4; ++i) {
        // Fewer than four line ends mean that the head itself is cut short.
        const qsizetype end = bytes.indexOf('\n', at);
        if (end < 0)
            throw StoreError(Kind::PastEnd, path);
        head.append(bytes.mid(at, end - at));
        at = end + 1;
    }
    if (head.at(0) != kSealMagic)
        throw StoreError(Kind::ReadFailed, path);
    QList<qsizetype> sizes;
    for (int i = 2; i < 4; ++i) {
        const QList<QByteArray> parts = head.at(i).split(' ');
        if (parts.size() != 3)
            throw StoreError(Kind::ReadFailed, path);
        for (const QByteArray& part : parts) {
            bool ok = false;
            const qsizetype size = part.toLongLong(&ok);
            // No block can be larger than the whole file; the bound also keeps the sum of the six
            // sizes from overflowing.
            if (!ok || size < 0 || size > bytes.size())
                throw StoreError(Kind::ReadFailed, path);
            sizes.append(size);
        }
    }
    // After the head, at is the head's length. A head of 40 bytes with the sizes 10, 20, 2, 0, 0
    // and 0 calls for exactly 72 bytes; a file of 71 or 73 is refused before anything is cut out
    // of it.
    qsizetype total = at;
    for (qsizetype size : sizes)
        total += size;
    if (total != bytes.size())
        throw StoreError(Kind::PastEnd, path);
    QList<QByteArray> parts;
    for (qsizetype size : sizes) {
        parts.append(bytes.mid(at, size));
        at += size;
    }
    return {QString::fromUtf8(head.at(1)),
            {parts[0], parts[1], parts[2]},
            {parts[3], parts[4], parts[5]}};
}

QString conflictOriginal(const QString& name) {
    static const QRegularExpression pattern(
        QStringLiteral("^(.*)\\.sync-conflict-\\d{8}-\\d{6}-[A-Z0-9]{7}(\\.[^.]*)?$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return {};
    const QString original = match.captured(1) + match.captured(2);
    // The first group is greedy, so only the last conflict tag is taken off. A conflict copy of a
    // conflict copy still has a tag after that, is not among the consumed names and comes back as
    // empty.
    return consumedOriginals().contains(original) ? original : QString();
}

void sealLists(const DataDir& dir) {
    if (!isSharedFolder(dir))
        return;
    try {
        writeSeal(dir);
    } catch (const StoreError& e) {
        // The lists are written: a seal behind them leaves this write out of a later merge.
        qCWarning(lcTamu, "%s", qPrintable(e.message()));
    }
}

void writeSeal(const DataDir& dir) {
    // Only finish() writes the base file, so all seals of a session carry the same base however
    // often the lists change. Without that file the base is empty, and a merge takes each item of
    // this side as new.
    const QString basePath = localFolder(dir) + kBaseFile;
    const QByteArray kept = readIfThere(basePath);
    // The base file is a seal of this machine whose lists are the base.
    const ListBytes base =
        kept.isEmpty() ? ListBytes{} : formatLists(parseSeal(kept, basePath).lists);
    const QString machine = machineName(dir);
    const ListBytes lists = readLists(dir);
    detail::replaceFile(dir.file(files::Seal), sealBytes(machine, lists, base));
    // Uses the list bytes just sealed, so the open items and the seal describe the same state. The
    // file has a seal's format with an empty base, which lets takeOver read it with parseSeal.
    const ListItems open = openHere(dir, parseLists(lists, dir.file(files::MemoList)));
    detail::replaceFile(ensureFolder(dir, files::OpenOn) + machine + QStringLiteral(".dat"),
                        sealBytes(machine, formatLists(open), {}));
}

void takeLocalPlace(const DataDir& dir, SettingsRecord& settings) {
    if (!isSharedFolder(dir))
        return;
    // The path is put together here because localFolder() would create the folder, which a mere
    // read should not do.
    const QString path = dir.file(files::LocalFolder) + u'/' + kPlaceFile;
    if (!fileExists(path))
        return;
    RecordReader reader = RecordReader::open(path);
    // Both numbers are read before either is assigned, so a read that throws leaves the settings
    // as they were.
    const double left = reader.readReal();
    const double top = reader.readReal();
    settings.clockLeft = left;
    settings.clockTop = top;
}

void keepLocalPlace(const DataDir& dir, SettingsRecord& settings) {
    if (!isSharedFolder(dir))
        return;
    // This machine's place must be saved first, as the lines below overwrite it in the caller's
    // record. After the call settings holds the place from the settings file, no longer the one on
    // screen.
    writeRecordLine(localFolder(dir) + kPlaceFile,
                    {Real{settings.clockLeft}, Real{settings.clockTop}});
    try {
        const SettingsRecord kept = readSettings(dir.file(files::Settings));
        settings.clockLeft = kept.clockLeft;
        settings.clockTop = kept.clockTop;
    } catch (const StoreError& e) {
        // No settings file to keep a place from: this machine's goes in.
        qCInfo(lcTamu, "%s", qPrintable(e.message()));
    }
}

SharedRestore::SharedRestore(const DataDir& dir)
    : m_dir(dir)
    , m_shared(isSharedFolder(dir)) {
    if (!m_shared)
        return;
    QStringList copies;
    const QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!conflictOriginal(name).isEmpty())
            copies.append(name);
    }
    // entryList's order is replaced by a fixed one, because the order of the sides decides which
    // item comes first and whose move wins. The current seal goes in ahead of all copies.
    copies.sort();
    // With conflict copies the seal and the lists may be of different machines; the merge
    // takes every seal's pair.
    if (copies.isEmpty())
        waitForPairedMemoFiles();
    takeOver();
    if (!copies.isEmpty()) {
        QList<SharedSide> sides;
        if (fileExists(dir.file(files::Seal)))
            sides.append(
                parseSeal(detail::readWholeFile(dir.file(files::Seal)), dir.file(files::Seal)));
        for (const QString& name : copies) {
            if (conflictOriginal(name) == files::Seal)
                sides.append(parseSeal(detail::readWholeFile(dir.file(name)), dir.file(name)));
        }
        // True when a list, archive or counter has a conflict copy; copies of the settings or the
        // seal alone do not count.
        const bool listCopies = std::any_of(copies.cbegin(), copies.cend(), [](const QString& n) {
            const QString original = conflictOriginal(n);
            return original != files::Settings && original != files::Seal;
        });
        // Two or more seals are merged whichever files conflict. With fewer, copies are moved only
        // if no list is among them: a lone settings copy is set aside and the lists stay
        // untouched.
        if (sides.size() > 1 || !listCopies) {
            if (sides.size() > 1)
                writeLists(dir, mergeSides(sides));
            const QString folder = ensureFolder(dir, files::Conflicts);
            // Moved only after the merged lists are written, so a failure up to there leaves all
            // copies in place for the next start.
            for (const QString& name : copies) {
                const QString target = uniqueTarget(folder, name);
                if (detail::renamePath(dir.file(name), target) != 0)
                    detail::fail(Kind::WriteFailed, dir.file(name), errno);
                m_setAside.append(target);
            }
            detail::syncDirectory(folder);
            detail::syncDirectory(dir.path());
        } else {
            // Lists that conflict without two seals were written by a program that seals
            // nothing: which copies belong together is not known, so they stay for the user.
            qCWarning(lcTamu, "conflict copies of the lists without seals left in %s",
                      qPrintable(dir.path()));
        }
    }

    // Taken before the absent pictures are removed below: finish() makes this the base, and a base
    // without them would let them pass for new items once they are back in the list.
    m_restored = readLists(dir);
    const ListItems restored =
        parseLists({{}, {}, m_restored.pictureList}, dir.file(files::PictureList));
    QList<PictureEntry> here;
    for (const PictureEntry& picture : restored.pictures) {
        if (QFileInfo::exists(picture.path))
            here.append(picture);
        else
            m_absent.append(picture);
    }
    if (!m_absent.isEmpty()) {
        // The restore reads the list from disk after this, so the absent pictures have to be gone
        // from the file, not just from memory. With none absent the file is not rewritten.
        detail::replaceFile(dir.file(files::PictureList), formatLists({{}, here}).pictureList);
        for (const PictureEntry& picture : m_absent)
            m_absentPaths.append(picture.path);
    }
}

void SharedRestore::takeOver() {
    const QString openOn = m_dir.file(files::OpenOn) + u'/';
    const QString me = machineName(m_dir);
    if (QFileInfo::exists(openOn + me + kTakenSuffix)) {
        // Another machine took this one's open items over: they are in the lists now.
        const QString folder = detail::journalFolderOf(m_dir);
        for (const QString& name : unownedJournals(m_dir)) {
            m_journalsSetAside.append(setAsideFile(m_dir, folder + name));
            qCWarning(lcTamu, "taken over by another machine, not shown here: set aside as %s",
                      qPrintable(m_journalsSetAside.last()));
        }
        // The marker goes last: if setting a journal aside throws, it is still there and the next
        // start carries on with the files that remain. A marker already gone is accepted.
        if (detail::unlinkPath(openOn + me + kTakenSuffix) != 0 && errno != ENOENT)
            detail::fail(Kind::WriteFailed, openOn + me + kTakenSuffix, errno);
    }
    const QStringList takes =
        QDir(openOn).entryList({u'*' + kTakeSuffix}, QDir::Files | QDir::Hidden, QDir::Name);
    if (takes.isEmpty())
        return;
    ListItems lists = parseLists(readLists(m_dir), m_dir.file(files::MemoList));
    QStringList consumed;
    for (const QString& take : takes) {
        // All take files are parsed before the lists are written, so a damaged one throws with the
        // lists unchanged.
        const SharedSide side = parseSeal(detail::readWholeFile(openOn + take), openOn + take);
        lists.memos += side.lists.memos;
        lists.pictures += side.lists.pictures;
        consumed.append(take);
    }
    // Written before any take file is moved, so a failure here leaves them all for the next start.
    writeLists(m_dir, lists);
    const QString aside = ensureFolder(m_dir, files::Conflicts);
    for (const QString& take : consumed) {
        const QString target = uniqueTarget(aside, take);
        if (detail::renamePath(openOn + take, target) != 0)
            detail::fail(Kind::WriteFailed, openOn + take, errno);
        m_setAside.append(target);
        // "pc-1f.take" loses its five last characters and leaves "pc-1f.taken". The marker is
        // empty, as its presence alone tells the machine of that name, in the block above, that
        // its items are elsewhere.
        detail::replaceFile(openOn + take.chopped(kTakeSuffix.size()) + kTakenSuffix, {});
    }
    detail::syncDirectory(aside);
    detail::syncDirectory(openOn);
}

void SharedRestore::waitForPairedMemoFiles() {
    const QString sealPath = m_dir.file(files::Seal);
    // Syncthing brings a machine's write file by file: until the whole write is here, the memo
    // list and archive can be of two writes, and line n would get some other memo's text. The
    // seal tells: a pair of which only one file is the seal's is on its way.
    QDeadlineTimer deadline(kPairingWaitMs);
    for (;;) {
        if (!fileExists(sealPath))
            return;
        // The files are read afresh in each round, since any of them, the seal included, may be
        // replaced meanwhile. Only bytes are compared, so sealParts is enough and no record is
        // parsed.
        const SealParts seal = sealParts(detail::readWholeFile(sealPath), sealPath);
        const ListBytes now = readLists(m_dir);
        // Compares two yes-or-no answers. Both files equal to the seal's: the pair is complete.
        // Neither equal: the seal says nothing about this pair, and waiting on it would not help.
        // Just one equal: the other is awaited.
        if ((now.memoList == seal.lists.memoList) == (now.memoArchive == seal.lists.memoArchive))
            return;
        // Tested after the comparison, so a pair that is complete by the last round is still
        // accepted.
        if (deadline.hasExpired())
            throw StoreError(Kind::ReadFailed, m_dir.file(files::MemoArchive),
                             QStringLiteral("同期の途中です (TamuMM.dat と対になりません)"));
        QThread::msleep(100);
    }
}

void SharedRestore::finish() {
    if (!m_shared)
        return;
    // Has to precede writeSeal, which reads the lists from disk; otherwise the seal would lack
    // these pictures.
    for (const PictureEntry& picture : m_absent) {
        addListEntry(m_dir.file(files::PictureList), fields(picture));
        qCWarning(lcTamu, "not shown here, its file is not on this machine (kept in the list): %s",
                  qPrintable(picture.path));
    }
    const QString machine = machineName(m_dir);
    // The base must be on disk before writeSeal runs, as that reads it back from this file. Its
    // own base is left empty, because only its lists are used.
    detail::replaceFile(localFolder(m_dir) + kBaseFile, sealBytes(machine, m_restored, {}));
    writeSeal(m_dir);
}

} // namespace tamu::store
