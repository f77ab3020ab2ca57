// The floor the benchmarks compare with: a bare Qt Widgets program that shows a small window and,
// started by launchSibling, signals its start-up once the window is shown.

#include "platform/launch.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    tamu::platform::takeStartupChannel();
    QApplication app(argc, argv);
    QWidget window;
    window.resize(201, 153);
    window.move(152, 160); // where a new memo goes, so both paint the same screen pixels
    window.show();
    tamu::platform::signalStartupDone();
    return QApplication::exec();
}
