#include "datareset.h"

#include "datafiles.h"
#include "datastore.h"
#include "journal.h"
#include "shared.h"

namespace tamu::store {

void resetDataFiles() {
    DataDirLock lock(DataDir::current());

    // The order decides what a failed reset leaves behind: nothing is rolled back.
    touchAndDelete(QStringLiteral("tamuMMA.bak"), files::BackupPattern);
    touchEmpty(files::MemoList);
    touchEmpty(files::Transfer);
    touchEmpty(files::PictureList);
    removeJournal(DataDir::current());
    writeRecordLine(files::MemoCounter, {qint16(1)});
    touchAndDelete(files::MemoArchive, files::MemoArchive);
    touchAndDelete(files::MemoTextTransfer, files::MemoTextTransfer);
    writeRecordLine(files::Settings, {qint16(500), qint16(500), QString(), qint16(1), qint16(1)});
    sealLists(DataDir::current());
}

} // namespace tamu::store
