#include "restore.h"

#include "commands.h"
#include "store/datastore.h"
#include "store/handoff.h"
#include "store/journal.h"
#include "store/recordline.h"
#include "store/shared.h"

namespace tamu::clock {

using namespace store;

namespace {

void takeBackups(const DataDir& dir) {
    touchAndDelete(dir.file(files::MemoListBackup), dir.file(files::BackupPattern));
    copyFile(dir.file(files::MemoList), dir.file(files::MemoListBackup));
    copyFile(dir.file(files::MemoArchive), dir.file(files::MemoArchiveBackup));
    copyFile(dir.file(files::PictureList), dir.file(files::PictureListBackup));
    copyFile(dir.file(files::Settings), dir.file(files::SettingsBackup));
}

// Every entry of both lists, memos first, each checked to be handed over unchanged; throws on
// the first damaged line or record, naming its file.
QList<OpenItem> readLastRun(const DataDir& dir, bool memoListEmpty, bool pictureListEmpty) {
    QList<OpenItem> items;
    if (!memoListEmpty) {
        const QString archive = dir.file(files::MemoArchive);
        auto list = RecordReader::open(dir.file(files::MemoList));
        for (int recNo = 1; !list.atEnd(); ++recNo) {
            MemoEntry entry = readMemoEntry(list);
            QByteArray record;
            QString text = readTextRecord(archive, recNo, &record);
            OpenMemo memo{std::move(entry), std::move(text), std::move(record)};
            // Bytes that are no CP932 decode to characters that cannot be written again.
            journalBytes(memo, list.fileName());
            items.append(std::move(memo));
        }
    }
    if (!pictureListEmpty) {
        auto list = RecordReader::open(dir.file(files::PictureList));
        while (!list.atEnd()) {
            PictureEntry picture = readPictureEntry(list);
            journalBytes(picture, list.fileName());
            items.append(std::move(picture));
        }
    }
    return items;
}

// Returns the files set aside: a damaged record of a cut-off move, and every journal or ripped
// file that cannot be used.
QStringList moveListsToJournal(const DataDir& dir) {
    ListsLock lock(dir);
    removeStaleTemporaries(dir);
    SharedRestore shared(dir);
    QStringList setAside = lock.setAside();
    setAside += setAsideDamagedJournals(dir);
    const bool memoListEmpty = isEmptyList(dir.file(files::MemoList));
    const bool pictureListEmpty = isEmptyList(dir.file(files::PictureList));
    const QList<OpenItem> items = readLastRun(dir, memoListEmpty, pictureListEmpty);
    if (!memoListEmpty)
        takeBackups(dir);
    moveListsIntoJournal(dir, items);
    shared.finish();
    return setAside;
}

// The program is told its journal in its environment too, so that it never takes the hand-off
// of another start for its own. The transfer files are still written for every start: they are
// the data directory's hand-off, whoever reads them.
void launchWith(const QString& journal, const QString& program, const DataDir& dir,
                const platform::Launcher& launch) {
    struct Unname {
        ~Unname() { nameJournalForNextStart({}); }
    } unname;
    nameJournalForNextStart(journal);
    launch(program, dir.startDir());
}

void startMemo(const DataDir& dir, const OpenMemo& memo, qint16 recNo, const QString& journal,
               const platform::Launcher& launch) {
    handOverMemo(dir, {memo.entry.left, memo.entry.top, memo.entry.stamp, recNo}, memo.text,
                 memo.record);
    launchWith(journal, dir.placeOf(kMemoProgram), dir, launch);
    if (fileExists(dir.file(files::MemoTextTransfer)))
        deleteFile(dir.file(files::MemoTextTransfer));
}

void startPicture(const DataDir& dir, const PictureEntry& picture, const QString& journal,
                  const platform::Launcher& launch) {
    handOverPicture(dir, picture);
    launchWith(journal, dir.placeOf(kPictureProgram), dir, launch);
}

} // namespace

void startJournalItem(const DataDir& dir, const QString& journal, qint16 recNo,
                      const platform::Launcher& launch) {
    const OpenItem item = readJournal(dir, journal);
    if (const auto* memo = std::get_if<OpenMemo>(&item))
        startMemo(dir, *memo, recNo, journal, launch);
    else
        startPicture(dir, std::get<PictureEntry>(item), journal, launch);
}

bool restoreLastRipped(const DataDir& dir, const platform::Launcher& launch,
                       QStringList* setAside) {
    const QString journal = bringBackRipped(dir, setAside);
    if (journal.isEmpty())
        return false;
    startJournalItem(dir, journal, 1, launch);
    touchEmpty(dir.file(files::Transfer));
    return true;
}

RestoreStart prepareRestore(const DataDir& dir) {
    RestoreStart restore;
    restore.setAside = moveListsToJournal(dir);
    restore.journals = unownedJournals(dir);
    return restore;
}

int startRestored(const DataDir& dir, const QStringList& journals, const platform::Launcher& launch,
                  int most) {
    {
        // Each program takes the journal it is named and reads no transfer file: the starts
        // need not wait for one another.
        platform::StartBatch batch;
        for (qsizetype i = 0; i < journals.size() && i < most; ++i)
            startJournalItem(dir, journals.at(i), qint16(i + 1), launch);
        batch.finish();
    }
    touchEmpty(dir.file(files::Transfer));
    return int(std::max<qsizetype>(0, journals.size() - most));
}

int restoreAtStartup(const DataDir& dir, const platform::Launcher& launch, int most,
                     QStringList* setAside) {
    const RestoreStart restore = prepareRestore(dir);
    if (setAside)
        *setAside = restore.setAside;
    return startRestored(dir, restore.journals, launch, most);
}

} // namespace tamu::clock
