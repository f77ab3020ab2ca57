#pragma once

#include "sessionend.h"

#include <QString>

#include <functional>

// What every program does around its QApplication.
namespace tamu::platform {

// Before QApplication: SIGPIPE ignored (a write to a peer that left fails instead of ending the
// program); with an X11 display (XWayland too) use it, whatever platform the user
// chose (windows must place themselves), saying so on stderr when that overrules a choice;
// without one, say so and exit(1). The offscreen and minimal platforms are left as chosen.
void prepareProcess();

// The Japanese desktop's proportional Gothic, the face of every dialog and text here. The family
// name is the one the data and the layouts were made for; prepareApplication() maps it to the
// face installed here.
inline const QString kGothicFamily = QStringLiteral("ＭＳ Ｐゴシック");
// The installed face it stands for (the package depends on it).
inline const QString kGothicFace = QStringLiteral("IPAPGothic");

// After QApplication: the font substitutions (kGothicFamily is kGothicFace), Qt's
// own texts (file dialog, message box buttons) in the user's language where installed, what the
// session manager is to do at the next log-in (askForRestart), and a session manager that may
// go away.
void prepareApplication(SessionRestart restart = SessionRestart::Never);

// The run-time error report: a message box captioned with the program's title holding a
// Japanese text of what failed, the same on stderr, then exit with status 1.
[[noreturn]] void reportFatal(const QString& title, const QString& message);

// Runs body; a StoreError or any other exception escaping it becomes the run-time error report.
int runGuarded(const QString& title, const std::function<int()>& body);

} // namespace tamu::platform
