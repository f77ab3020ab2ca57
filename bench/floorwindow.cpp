// The floor the benchmarks compare with: a bare Qt Widgets program that shows a small window and,
// started by launchSibling, signals its start-up once the window is shown. FLOOR_AT="x,y" puts
// it elsewhere than where a new memo goes. FLOOR_TEXT=1 makes it the text floor: a new memo's
// stamp on a red bar in the memo's face and size, the least a window showing text pays.
// FLOOR_TICK=1 makes it the idle floor: a window of the clock's size with a 32 x 32 square of
// it repainted twice a second, the least a Qt window whose face changes on a 500 ms timer pays.
// FLOOR_TOOL=1 gives it the memo's kind of window: a tool window with the memo's title, a fixed
// size and no task-bar entry.

#include "platform/app.h"
#include "platform/launch.h"
#include "platform/windowkind.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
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
    if (qEnvironmentVariableIsSet("FLOOR_TOOL")) {
        window.setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint);
        window.setFixedSize(window.size());
        window.setWindowTitle(QStringLiteral("DoubleClick to rip this memo."));
        tamu::platform::keepOutOfTaskbar(&window);
    }
    window.move(x, y);
    if (qEnvironmentVariableIsSet("FLOOR_TEXT")) {
        auto* bar = new QLabel(QStringLiteral("2026/12/13  22:30:15"), &window);
        bar->setGeometry(0, 0, 201, 17);
        bar->setAlignment(Qt::AlignCenter);
        QFont font(tamu::platform::kGothicFace); // what the memo's family stands for
        font.setPointSizeF(11.25);
        bar->setFont(font);
        bar->setAutoFillBackground(true);
        QPalette palette = bar->palette();
        palette.setColor(QPalette::Window, QColor(192, 0, 0));
        palette.setColor(QPalette::WindowText, Qt::white);
        bar->setPalette(palette);
    }
    QTimer tick;
    if (qEnvironmentVariableIsSet("FLOOR_TICK")) {
        window.resize(125, 51);
        QObject::connect(&tick, &QTimer::timeout, &window,
                         [&window] { window.update(0, 0, 32, 32); });
        tick.start(500);
    }
    window.show();
    tamu::platform::signalStartupDone();
    return QApplication::exec();
}
