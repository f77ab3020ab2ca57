#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTime>

// The memo's text in its two forms, the box's ("\n" line breaks, as typed) and the stored one
// (CR LF line breaks, exactly 1000 characters), and the input limit that keeps them equal.
namespace tamu::memo {

// The stored form of the box's text: line breaks as CR LF, characters the code page cannot
// hold dropped (the box shows them, and its window names them, until the user changes them),
// filled with spaces or cut to 1000 characters.
QString storedText(const QString& boxText);

// The box's form of a stored text: CR LF shown as line breaks, without the spaces at its end
// (storedText puts them back).
QString boxText(const QString& storedText);

// Whether the box's text, without its trailing spaces, fits the 1000-byte record in CP932
// with every line break counted as CR LF and every character the code page cannot hold as two
// bytes.
bool fitsRecord(const QString& boxText);

// What of `inserted` may replace boxText's characters [from, to): the text with the code
// page's one-way mappings applied (characters it cannot hold stay, to be shown and named), cut
// to the longest beginning that still fits the record. Empty when nothing may go in.
QString admissibleInsertion(const QString& boxText, int from, int to, const QString& inserted);

// The characters of the box's text that the code page cannot hold (a save drops them), each
// once, in the order they first appear.
QStringList unkeptCharacters(const QString& boxText);

// The stamp of a new memo: the short date, two spaces, the time with seconds.
QString memoStamp(const QLocale& locale, const QDate& date, const QTime& time);

} // namespace tamu::memo
