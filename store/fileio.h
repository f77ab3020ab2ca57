#pragma once

#include <QByteArray>
#include <QString>

// File primitives shared by the store's own sources; not for the programs.
namespace tamu::store::detail {

// The whole file; throws MissingFile or ReadFailed.
QByteArray readWholeFile(const QString& path);

// Temporary file beside the target, write, fsync, rename over the target.
void replaceFile(const QString& path, const QByteArray& content);

// The 1000 bytes of a text record; throws Unencodable before anything is written.
QByteArray textRecordBytes(const QString& text, const QString& fileForError);

} // namespace tamu::store::detail
