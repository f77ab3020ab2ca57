#pragma once

#include "platform/launch.h"
#include "store/datafiles.h"

#include <QByteArrayList>
#include <QStringList>

// What the clock's "Memo" and "BMP" buttons do once the user has asked; the window only adds
// the file dialog.
namespace tamu::clock {

inline const QString kMemoProgram = QStringLiteral("Tamunote");
inline const QString kPictureProgram = QStringLiteral("Tamupict");

// A new picture's outer corner, twips.
inline constexpr qint16 kNewPictureLeft = 2220;
inline constexpr qint16 kNewPictureTop = 2055;

// Starts a new memo. Failures are not caught: the clock cannot go on without its memo program.
void startNewMemo(const store::DataDir& dir, const platform::Launcher& launch);

// Why a chosen file cannot be pinned, or empty when it can: a path the picture list cannot
// hold faithfully would make every later start of the clock fail.
QString pictureRefusal(const QString& chosenFile);

// The Open File dialog's filters: bitmaps first, then every format the picture program reads
// (Qt's image readers, given as formats).
QStringList pictureNameFilters(const QByteArrayList& formats);

// Hands chosenFile to a new picture program. Every failure is passed over, as a desktop pin
// should not stop the clock; the transfer file ends an empty list in every case.
void pinPicture(const store::DataDir& dir, const QString& chosenFile,
                const platform::Launcher& launch);

} // namespace tamu::clock
