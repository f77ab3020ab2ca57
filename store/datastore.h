#pragma once

#include "datafiles.h"
#include "recordline.h"
#include "records.h"

#include <QString>

// The data-store operations shared by all four programs. Every operation opens its file, does
// its work and closes it again; no file stays open between operations. Every failure throws
// StoreError.
//
// Durability beyond the bare format: a file that is rewritten from scratch (WriteRecordLine,
// TouchEmpty) is replaced atomically (temporary file in the same directory, fsync, rename),
// so a crash leaves the old or the new content, never an empty or half-written file.
namespace tamu::store {

// Creates or replaces the file with one record line.
void writeRecordLine(const QString& path, const QList<Field>& fields);

// Appends one record line; a list that is an empty list (exactly CR LF) is started afresh so
// that it holds only the new line; a missing list is created. Returns whether it was empty.
bool addListEntry(const QString& path, const QList<Field>& fields);

// The file becomes exactly CR LF.
void touchEmpty(const QString& path);

// True when the file is exactly 2 bytes long; throws MissingFile when there is no file.
bool isEmptyList(const QString& path);

// Stores text as record n (from 1) of a fixed-record file of 1000-byte records, creating the
// file when missing and lengthening it when needed. The text is filled with spaces or cut to
// 1000 characters; when its CP932 form is longer than 1000 bytes, the filling spaces give way
// first, then whole characters from the end (a double-byte character is never split).
// keptRecord: the record text was read from, written as it is (textRecordBytes).
void writeTextRecord(const QString& path, int recordNumber, const QString& text,
                     const QByteArray& keptRecord = {});

// Record n decoded and filled with spaces to 1000 characters. A record past the end of the
// file reads as 1000 spaces (the memo list may have more lines than the archive records).
// Throws MissingFile when there is no file, Undecodable when the record is not CP932. With
// bytes, the record's bytes are stored there, filled with spaces to 1000.
QString readTextRecord(const QString& path, int recordNumber, QByteArray* bytes = nullptr);

// touchEmpty(create), then deletes every file of that directory that deletePattern names
// ("*" wildcards, letters matched without regard to case); nothing matched throws
// NothingToDelete.
void touchAndDelete(const QString& create, const QString& deletePattern);

// Byte for byte, replacing the target (atomically). Throws MissingFile for a missing source.
void copyFile(const QString& source, const QString& target);

// Deletes one file by name; throws NothingToDelete when it does not exist.
void deleteFile(const QString& path);

bool fileExists(const QString& path);

// Number of CR LF-terminated lines in a record-line file (a last line without CR LF counts).
int countLines(const QString& path);

// Serialises every multi-file update of one data directory across processes: flock on the
// directory itself, so no file is created in it. Held for the object's life. Not re-entrant:
// a second lock of the same directory waits, also in the same process (saveMemo and
// savePicture take it themselves).
class DataDirLock {
public:
    explicit DataDirLock(const DataDir& dir);
    ~DataDirLock();
    DataDirLock(const DataDirLock&) = delete;
    DataDirLock& operator=(const DataDirLock&) = delete;

private:
    int m_fd = -1;
};

// What a save does beside its list line, under the same lock (an open item's close,
// closeitem.h): before(offset) runs before the line is written at that offset of the list
// (0 when it replaces an empty list), after() once the line is durably there. after() must not
// throw: the item is saved by then.
class ListCommit {
public:
    virtual ~ListCommit() = default;
    virtual void before(qint64 offset) = 0;
    virtual void after() = 0;
};

// Saving a memo: the entry appended to the memo list, the counter set, the text written to
// the archive at the counter's record; all under the data-directory lock. A counter that is
// missing, is no number or disagrees with the list is replaced by the list's line count.
// Returns the record number used. keptRecord: the record memoText was read from, unedited.
int saveMemo(const DataDir& dir, const MemoEntry& entry, const QString& memoText,
             const QByteArray& keptRecord = {}, ListCommit* commit = nullptr);

// Saving a picture: the entry appended to the picture list under the data-directory lock.
void savePicture(const DataDir& dir, const PictureEntry& entry, ListCommit* commit = nullptr);

} // namespace tamu::store
