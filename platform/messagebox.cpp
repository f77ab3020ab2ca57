#include "messagebox.h"

#include "windowkind.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include <cstdio>

namespace tamu::platform {

namespace {

// The same words go to stderr, so that a session's log keeps what the user was told.
void showAndWait(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                 const QString& text) {
    std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stderr);
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    keepOutOfTaskbar(&box);
    fitCaption(box);
    box.exec();
}

} // namespace

void fitCaption(QMessageBox& box) {
    // Window managers draw captions in a bold face of about the application's size, next to up
    // to four buttons (window menu, minimise, maximise, close) as wide as the bar is high.
    QFont font = box.font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int barHeight = metrics.height() + 8;
    const int width = metrics.horizontalAdvance(box.windowTitle()) + 4 * barHeight + 16;
    // QMessageBox fixes its size from its layout's minimum when shown; a spacer row widens it.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

void warn(QWidget* parent, const QString& title, const QString& text) {
    showAndWait(QMessageBox::Warning, parent, title, text);
}

void inform(QWidget* parent, const QString& title, const QString& text) {
    showAndWait(QMessageBox::Information, parent, title, text);
}

} // namespace tamu::platform
