#pragma once

#include "datafiles.h"
#include "journal.h"
#include "records.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// One data folder that a sync engine (Syncthing) shares between machines. It takes effect only
// in a data folder that holds Syncthing's marker ".stfolder"; elsewhere nothing of this runs
// and every data file stays as it is on a single machine.
//
// Syncthing decides each file by itself: two machines that both changed the lists while apart
// leave one version of TamuMM.dat, TamuMMa.dat, TamuMMp.dat and TamuBM.dat each, not
// necessarily from the same machine, and the others as "<name>.sync-conflict-<date>-<time>-
// <device><ext>". So every list write of a shared folder also writes the seal, TamuShared.dat:
// the three memo files' and the picture list's bytes as that write left them, one file that
// Syncthing carries whole, with the lists as the writing machine's session began (its base).
// The seal conflicts whenever the lists do, and each version names one machine's consistent
// set. At the clock's start, under the lists lock and before the restore reads the lists, the
// seals (the current one and its conflict copies) are merged by item and the result written as
// the lists; every conflict copy is then set aside in TamuConflicts/.
//
// The items open on each machine, as of its last list write, are in TamuOpenOn/<machine>.dat
// (synced, written by that machine alone), so that a machine that never comes back can have
// them taken over, once, by a deliberate action: `tamutoki-setup --take-over <machine>` renames
// the file to <machine>.take; the next clock start on any machine adds its items to the lists,
// moves it into TamuConflicts/ and leaves TamuOpenOn/<machine>.taken. Should that machine come
// back after all, its start sets its journal aside (TamuOpen/damaged/, and says so) instead of
// showing the items a second time.
//
// Per machine and never synced (tamutoki-setup's .stignore): TamuOpen/ (the items open here),
// TamuLocal/ (this machine's name, its session's base, the clock's place), the transfer files,
// the backups, temporaries and the program links.
namespace tamu::store {

namespace files {
inline const QString Seal = QStringLiteral("TamuShared.dat");
inline const QString LocalFolder = QStringLiteral("TamuLocal");
inline const QString Conflicts = QStringLiteral("TamuConflicts");
inline const QString OpenOn = QStringLiteral("TamuOpenOn");
inline const QString SyncMarker = QStringLiteral(".stfolder");
} // namespace files

bool isSharedFolder(const DataDir& dir);

// The memo and picture lists' items, memos with the bytes of their archive records.
struct ListItems {
    QList<OpenMemo> memos;
    QList<PictureEntry> pictures;

    friend bool operator==(const ListItems&, const ListItems&) = default;
};

// The lists' files as bytes: what a seal carries.
struct ListBytes {
    QByteArray memoList, memoArchive, pictureList;

    friend bool operator==(const ListBytes&, const ListBytes&) = default;
};

// Throws StoreError naming name for a damaged line or record.
ListItems parseLists(const ListBytes& bytes, const QString& name);
// The lists (and the counter) that hold items.
ListBytes formatLists(const ListItems& items);

// One machine's version: its lists at its last write, and as its session began.
struct SharedSide {
    QString machine;
    ListItems lists;
    ListItems base;
};

// The merge of several machines' versions, by item. Each side's items are paired with the
// items of its base of the same identity (a memo's stamp, a picture's path): first those alike,
// then the rest in order; an item its base lacks is new. A side changed an item when its text
// (a memo) or its place differs from the base item it is paired with. Every item any side
// holds is in the result once: unchanged everywhere, as it is; its text changed on one side,
// with that text; changed differently on several sides, once per distinct text, so that the
// user sees each (new items of one stamp and text on two sides are one); only moved, at the
// place of the first side that moved it. Items keep the order of the first side that holds
// them, sides in the order given.
ListItems mergeSides(const QList<SharedSide>& sides);

// A seal's bytes, and a seal read back; parseSeal and sealParts throw StoreError naming path.
QByteArray sealBytes(const QString& machine, const ListBytes& lists, const ListBytes& base);
SharedSide parseSeal(const QByteArray& bytes, const QString& path);
struct SealParts {
    QString machine;
    ListBytes lists;
    ListBytes base;
};
SealParts sealParts(const QByteArray& bytes, const QString& path);

// The name Syncthing's conflict copy of a file of ours stands for ("TamuMM.dat" for
// "TamuMM.sync-conflict-20240101-120000-ABCDEFG.dat"), empty for any other name.
QString conflictOriginal(const QString& name);

// After every write of the lists of a shared folder, under the lists lock: the seal follows
// (writeSeal; sealLists logs a failure, the lists being written already).
void sealLists(const DataDir& dir);
void writeSeal(const DataDir& dir);

// The restore's part in a shared folder, under the lists lock: the constructor merges the
// conflict copies into the lists (else, while only one of the memo list and archive is the
// seal's, waits up to 10 s for the other to come and then throws, changing nothing), and takes out
// of the picture list every picture whose file is not on this machine; finish(), once the restore
// has moved the lists into the journal, puts those pictures back into the list (for the machine
// that has their files), keeps the lists as restored as this machine's base and writes the seal.
// Nothing at all outside a shared folder. The clock's place on this machine (machines' monitors
// differ): in a shared folder it lives in TamuLocal/place.dat, and the settings file keeps the
// place it holds, so that a clock moved on one machine neither moves another's nor changes the
// synced settings file. takeLocalPlace: after the settings are read; keepLocalPlace: before they
// are written.
void takeLocalPlace(const DataDir& dir, SettingsRecord& settings);
void keepLocalPlace(const DataDir& dir, SettingsRecord& settings);

class SharedRestore {
public:
    explicit SharedRestore(const DataDir& dir);
    void finish();

    // Conflict copies and take-over files consumed (their new paths in TamuConflicts/).
    const QStringList& setAside() const { return m_setAside; }
    // This machine's journal files, set aside because another machine took its items over.
    const QStringList& journalsSetAside() const { return m_journalsSetAside; }
    const QStringList& absentPictures() const { return m_absentPaths; }

private:
    void takeOver();
    void waitForPairedMemoFiles();

    DataDir m_dir;
    bool m_shared = false;
    ListBytes m_restored;
    QList<PictureEntry> m_absent;
    QStringList m_absentPaths;
    QStringList m_setAside;
    QStringList m_journalsSetAside;
};

} // namespace tamu::store
