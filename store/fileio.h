#pragma once

#include <QByteArray>
#include <QString>

// File primitives shared by the store's own sources; not for the programs.
namespace tamu::store::detail {

// The whole file; throws MissingFile or ReadFailed.
QByteArray readWholeFile(const QString& path);

// How much a rewrite must survive: hand-off files are read by the next process at once and
// are worth no flush to the disk.
enum class Durability { Durable, Volatile };

// Temporary file beside the target, write, fsync, rename over the target.
void replaceFile(const QString& path, const QByteArray& content,
                 Durability durability = Durability::Durable);

// A fresh name for a temporary file (".tamu-XXXXXX.tmp": never taken for a data file, never
// matching "*.bak"), and the pattern that matches every such name. A writer holds its
// temporary file flock()ed until it is renamed in.
QString temporaryName();
QString temporaryPattern();

// A 1000-byte text record as text, filled with spaces to 1000 characters.
QString decodeTextRecord(const QByteArray& record);

// The 1000 bytes of a text record; throws Unencodable before anything is written.
QByteArray textRecordBytes(const QString& text, const QString& fileForError);

} // namespace tamu::store::detail
