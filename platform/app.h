#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

// What every program does around its QApplication.
namespace tamu::platform {

// Before QApplication: with an X11 display (XWayland too) use it, whatever platform the user
// chose (windows must place themselves), saying so on stderr when that overrules a choice;
// without one, say so and exit(1). The offscreen and minimal platforms are left as chosen.
void prepareProcess();

// After QApplication: the font substitutions ("ＭＳ Ｐゴシック" is IPA P Gothic here) and Qt's
// own texts (file dialog, message box buttons) in the user's language where installed.
void prepareApplication();

// The run-time error report: a message box captioned with the program's title holding a
// Japanese text of what failed, the same on stderr, then exit with status 1.
[[noreturn]] void reportFatal(const QString& title, const QString& message);

// A message about the user's data in a box out of the task bar, waiting for its answer; the
// same on stderr, so that a session's log keeps it too.
void tellUser(QWidget* parent, QMessageBox::Icon icon, const QString& title,
              const QString& message);

// Runs body; a StoreError or any other exception escaping it becomes the run-time error report.
int runGuarded(const QString& title, const std::function<int()>& body);

} // namespace tamu::platform
