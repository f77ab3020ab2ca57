#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Code page 932 is the encoding of every text in every data file. The conversion is glibc
// iconv's "CP932" (not "SJIS", which is a different, JIS-style table).
namespace tamu::store {

// Opens both conversions once for the process's life: glibc unloads a conversion's module
// when nothing holds it, so a process that forks (the start server) keeps them for its
// children. Throws StoreError(Unencodable) when the system has no CP932.
void keepCodePageLoaded();

// Throws StoreError(Unencodable) naming the first character CP932 cannot hold; fileForError
// names the file the text was meant for.
QByteArray encodeCp932(const QString& text, const QString& fileForError = {});

// Never fails: a byte sequence that is no CP932 comes back as U+FFFD for each bad byte. With
// firstBad, the index of the first such byte is stored there (-1 when every byte decoded), so
// that a reader can name the file, line and field that hold it.
QString decodeCp932(const QByteArray& bytes, qsizetype* firstBad = nullptr);

// The detail of an Undecodable error: the bad byte's value and its place in the file (from 1).
QString undecodableDetail(const QByteArray& bytes, qsizetype firstBad, qint64 fileOffset);

bool canEncodeCp932(const QString& text);

// The text as it will come back after being stored: characters CP932 cannot hold are dropped,
// one-way mappings (U+301C to U+FF5E, U+00A5 to U+005C) are applied.
QString cp932RoundTrip(const QString& text);

// Where text has characters CP932 cannot hold, in order: each one's index in text and its
// length (2 for a surrogate pair).
struct TextSpan {
    qsizetype from;
    qsizetype length;
};
QList<TextSpan> unencodableSpans(const QString& text);

// The text without the spaces at its end, which a text record's fill gives back on reading.
QString withoutFill(const QString& text);

// A text record: a memo's text as kMemoTextLength bytes of CP932, filled with spaces. Trailing
// spaces come back from the fill on reading, so they are the first to give way when the
// characters need more than the record's bytes, then whole characters from the end. Throws
// Unencodable before anything is written.
QByteArray textRecordBytes(const QString& text, const QString& fileForError);
// The record for a text read from keptRecord: keptRecord itself while there is one, else the
// text's own. Decoding gives CP932's characters of two codes one code and a record cut inside
// a character a space, so writing the decoded text back would change bytes nobody edited.
QByteArray textRecordBytes(const QString& text, const QByteArray& keptRecord,
                           const QString& fileForError);

// Whether text goes into a text record with nothing but trailing spaces given up: the limit the
// memo's box keeps, so that a save never cuts what the box showed. False for a character CP932
// cannot hold.
bool fitsTextRecord(const QString& text);

// A text record (record recordNumber of path, at offset) as text, filled with spaces to
// kMemoTextLength characters; throws Undecodable for bytes that are no CP932.
QString decodeTextRecord(QByteArray record, const QString& path, int recordNumber = 1,
                         qint64 offset = 0);

} // namespace tamu::store
