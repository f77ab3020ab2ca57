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
void replaceFile(const QString& path, const QByteArray& content, const struct stat* like = nullptr);

// The 1000 bytes of a text record; throws Unencodable before anything is written.
QByteArray textRecordBytes(const QString& text, const QString& fileForError);

} // namespace tamu::store::detail
