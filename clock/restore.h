#pragma once

#include "platform/launch.h"
#include "store/datafiles.h"

#include <QStringList>

// Brings back every memo and picture of the last run, each once, as a transaction: under the
// data-directory lock both lists and every archive record they name are read and checked before
// anything changes (a damaged file throws and leaves every file as it was, the backups
// included); then the backups are taken, every list entry becomes a journal file of an open
// item and the lists are emptied. Then one program is started for each journal file no living
// program owns (those of this run and those a crash left behind), memos first. A clock killed
// at any point leaves journal files that the next start brings back.
namespace tamu::clock {

// How many programs one start brings up at most: an X server holds a limited number of
// clients (256 for Xvfb and Xorg unless raised), shared with every other program of the
// session, and each memo or picture is one of them.
inline constexpr int kMostRestoredAtOnce = 120;

// The restore's two stages: the first, with the data (restoreAtStartup's comment); the second
// starts the programs, all at once (platform::StartBatch), so that the clock's window may show
// in between.
struct RestoreStart {
    QStringList journals; // those no living program owns, memos first
    QStringList setAside; // journal files that could not be used, moved aside
};
RestoreStart prepareRestore(const store::DataDir& dir);
// Returns how many items wait in the journal because of most.
int startRestored(const store::DataDir& dir, const QStringList& journals,
                  const platform::Launcher& launch, int most = kMostRestoredAtOnce);

// Both stages. Returns how many items wait in the journal because of that bound. Journal files that
// cannot be used are set aside first (their new paths in setAside), so that every good item comes
// up.
int restoreAtStartup(const store::DataDir& dir, const platform::Launcher& launch,
                     int most = kMostRestoredAtOnce, QStringList* setAside = nullptr);

// Starts the program that shows the item of a journal file no program owns, handing the file
// over; recNo: the memo's number in the transfer file.
void startJournalItem(const store::DataDir& dir, const QString& journal, qint16 recNo,
                      const platform::Launcher& launch);

// Brings back the item ripped last, at its place, as a restore does; false when none is left.
// An item whose program cannot be started stays in the journal for the next start.
// A ripped file that cannot be used is set aside (its new path in setAside) and the one ripped
// before it comes back.
bool restoreLastRipped(const store::DataDir& dir, const platform::Launcher& launch,
                       QStringList* setAside = nullptr);

} // namespace tamu::clock
