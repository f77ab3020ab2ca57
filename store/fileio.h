#pragma once

#include <QByteArray>
#include <QString>

struct stat;

// File primitives of the store, also used by the platform layer; not for the programs.
namespace tamu::store::detail {

// The whole file; throws MissingFile or ReadFailed.
QByteArray readWholeFile(const QString& path);

// Where every write to path lands: a symbolic link is followed, link by link (a relative target
// from the link's own directory), to the name it leads to, which need not exist yet. path itself
// when it is no link. Throws WriteFailed for a loop of links.
QString resolveForWrite(const QString& path);

// Atomic rewrite of the file path leads to (through links, so a link stays a link): a temporary
// file beside that file, write, fsync, rename over it. The new content keeps the file's mode and
// group (those of like where given: a copy takes its source's); a file made anew is 0600. Errors
// name path (and the link's file when they differ).
// Durability: hand-off files are read by the next process at once and are worth no flush to
// the disk.
enum class Durability { Durable, Volatile };
void replaceFile(const QString& path, const QByteArray& content, const struct stat* like = nullptr,
                 Durability durability = Durability::Durable);
// A fresh name for a temporary file (".tamu-XXXXXX.tmp": never taken for a data file, never
// matching "*.bak"), and the pattern that matches every such name. A writer holds its
// temporary file flock()ed until it is renamed in.
QString temporaryName();
QString temporaryPattern();

// A 1000-byte text record (record recordNumber of path, at offset) as text, filled with spaces
// to 1000 characters; throws Undecodable for bytes that are no CP932.
QString decodeTextRecord(QByteArray record, const QString& path, int recordNumber = 1,
                         qint64 offset = 0);

// The 1000 bytes of a text record; throws Unencodable before anything is written.
QByteArray textRecordBytes(const QString& text, const QString& fileForError);

} // namespace tamu::store::detail
