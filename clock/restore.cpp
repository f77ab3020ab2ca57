#include "restore.h"

#include "commands.h"
#include "store/datastore.h"
#include "store/handoff.h"
#include "store/recordline.h"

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

void restoreMemos(const DataDir& dir, const platform::Launcher& launch) {
    auto list = RecordReader::open(dir.file(files::MemoList));
    for (int recNo = 1; !list.atEnd(); ++recNo) {
        const MemoEntry entry = readMemoEntry(list);
        const QString text = readTextRecord(dir.file(files::MemoArchive), recNo);
        handOverMemo(dir, {entry.left, entry.top, entry.stamp, qint16(recNo)}, text);
        launch(dir.file(kMemoProgram), dir.startDir());
        if (fileExists(dir.file(files::MemoTextTransfer)))
            deleteFile(dir.file(files::MemoTextTransfer));
    }
}

void restorePictures(const DataDir& dir, const platform::Launcher& launch) {
    auto list = RecordReader::open(dir.file(files::PictureList));
    while (!list.atEnd()) {
        handOverPicture(dir, readPictureEntry(list));
        launch(dir.file(kPictureProgram), dir.startDir());
    }
}

} // namespace

void restoreAtStartup(const DataDir& dir, const platform::Launcher& launch) {
    DataDirLock lock(dir);
    if (!isEmptyList(dir.file(files::MemoList))) {
        takeBackups(dir);
        restoreMemos(dir, launch);
    }
    if (!isEmptyList(dir.file(files::PictureList)))
        restorePictures(dir, launch);
    touchEmpty(dir.file(files::MemoList));
    touchEmpty(dir.file(files::PictureList));
    touchEmpty(dir.file(files::Transfer));
}

} // namespace tamu::clock
