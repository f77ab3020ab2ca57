#include "picturewindow.h"

#include "platform/app.h"
#include "platform/launch.h"
#include "platform/sessionend.h"
#include "store/storeerror.h"

#include <QAbstractButton>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>

#include <cstdio>

namespace tamu::picture {

QPixmap loadPicture(const QString& path) {
    if (path.isEmpty())
        return {};
    QImageReader reader(path);
    const QImage image = reader.read();
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

int showError(std::optional<store::Journal> journal) {
    if (journal) {
        try {
            journal->remove();
        } catch (const store::StoreError& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(kPictureTitle), qPrintable(e.message()));
        }
    }
    // Nothing to save any more: a signal ends the program, box and all.
    platform::releaseSessionSignals();
    QMessageBox box(QMessageBox::NoIcon, kPictureTitle, QStringLiteral("Error!"), QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setIcon(QIcon()); // some styles put one on the button
    QTimer::singleShot(0, &box, [] { platform::signalStartupDone(); });
    box.exec();
    return 1;
}

PictureWindow::PictureWindow(const store::DataDir& dir, const store::PictureTransfer& transfer,
                             const QPixmap& picture, std::optional<store::Journal> journal)
    : platform::PinnedWindow(
          std::make_shared<store::OpenItemKeeper>(dir, transfer, std::move(journal)), kPictureTitle)
    , m_picture(new QLabel(this)) {
    setWindowTitle(QStringLiteral("DoubleClick to rip this picture."));

    m_picture->setObjectName(QStringLiteral("Pic"));
    m_picture->setPixmap(picture);
    m_picture->setGeometry(QRect(QPoint(0, 0), picture.deviceIndependentSize().toSize()));
    setFixedSize(m_picture->size());
    pinAtItemPosition();
}

void PictureWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    rip();
}

} // namespace tamu::picture
