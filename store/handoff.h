#pragma once

#include "datafiles.h"
#include "records.h"

#include <optional>

// The launch hand-off through the transfer files: what the clock writes before it starts a
// memo or picture program, and what the started program reads during its start-up.
namespace tamu::store {

struct MemoHandoff {
    MemoTransfer transfer;
    QString text;        // all 1000 characters of record 1 of the memo-text transfer file
    QByteArray record{}; // that record's bytes, which an unedited memo saves as they are
};

// Started side of the memo program: nothing (a new memo) when the transfer file is an empty
// list, else the memo handed over. Throws when the transfer file is missing or unreadable.
std::optional<MemoHandoff> takeMemoHandoff(const DataDir& dir);

// Started side of the picture program: nothing ("Error!") when the transfer file is an empty
// list, else the picture handed over.
std::optional<PictureTransfer> takePictureHandoff(const DataDir& dir);

// What the starting clock named for this program in its environment, removed there so that no
// child inherits it: the journal file it takes over, kTransferHandoff for the transfer files'
// hand-off, or nothing for a program the clock did not start (started by hand), which takes no
// hand-off at all: the transfer files may hold one meant for another start (during a restore,
// or one cut off), and taking it would show that item twice. A program started by a clock
// that was killed before it could read the transfer files would otherwise read the next
// clock's hand-off (or an emptied one): with its own name it takes that journal over or ends.
QString takeStarterJournal();
inline const QString kTransferHandoff = files::Transfer;
// Starting side of that: the name the next program started from this process finds.
void nameJournalForNextStart(const QString& journal);

// Starting side. The hand-off files are read by the started program at once and are not
// flushed to the disk; the journal is what survives a crash.
// keptRecord: the record text was read from, handed over as it is (textRecordBytes).
void handOverMemo(const DataDir& dir, const MemoTransfer& transfer, const QString& text,
                  const QByteArray& keptRecord = {});
void handOverPicture(const DataDir& dir, const PictureTransfer& transfer);

} // namespace tamu::store
