#pragma once

#include <QString>
#include <QStringList>

// Refusing a data directory that others could change: its files would be theirs to redirect,
// and a program in it theirs to replace by anything the clock then starts as the user.
namespace tamu::platform {

// The programs of the data directory that a program may start.
inline const QStringList kStartedPrograms = {QStringLiteral("Tamunote"),
                                             QStringLiteral("Tamupict")};

// Empty when dataDir, the folders above it and each of programs (by name in dataDir; a link
// followed to its file) with the folders above that file belong to the user or root and no one
// else may write them (a folder above may be shared when its sticky bit keeps others from
// renaming what is not theirs). Otherwise the message for the user: the path and what fixes it.
QString untrustedPlaceMessage(const QString& dataDir, const QStringList& programs);

// That message for the current directory, the data directory of every program; needs no display.
QString untrustedDataDirMessage();

// At every program's start, once a message box can show: with an untrusted current directory,
// the run-time error report, before anything is read, changed or started.
void refuseUntrustedDataDir(const QString& title);

} // namespace tamu::platform
