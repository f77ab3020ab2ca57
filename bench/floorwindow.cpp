// The floor the benchmarks compare with: a bare Qt Widgets program that shows a small window and,
// started by launchSibling, signals its start-up once the window is shown. FLOOR_AT="x,y" puts
// it elsewhere than where a new memo goes.

#include "platform/launch.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    tamu::platform::takeStartupChannel();
    QApplication app(argc, argv);
    QWidget window;
    window.resize(201, 153);
    int x = 152; // where a new memo goes, so both paint the same screen pixels
    int y = 160;
    if (const char* at = std::getenv("FLOOR_AT"))
        std::sscanf(at, "%d,%d", &x, &y);
    window.move(x, y);
    window.show();
    tamu::platform::signalStartupDone();
    return QApplication::exec();
}
