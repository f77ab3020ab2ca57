#include "picturewindow.h"

#include "platform/app.h"
#include "platform/launch.h"
#include "platform/messagebox.h"
#include "platform/sessionend.h"
#include "store/storeerror.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>

#include <cstdio>

namespace tamu::picture {

namespace {

// A file that notes whether its reader asked for bytes it does not hold. Unbuffered, every read
// is the reader's own request.
class WatchedFile : public QFile {
public:
    using QFile::QFile;

    bool wantedMore() const { return m_wantedMore; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 read = QFile::readData(data, maxSize);
        if (read < maxSize)
            m_wantedMore = true;
        return read;
    }

private:
    bool m_wantedMore = false;
};

} // namespace

QPixmap loadPicture(const QString& path) {
    if (path.isEmpty())
        return {};
    WatchedFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    QImageReader reader(&file);
    // The bitmap reader fills what a cut file lacks with black and calls it a picture; it reads
    // exactly what the headers promise, so any request past the end means a damaged file.
    // (Readers of other formats read ahead in blocks and report damage themselves.)
    const bool bitmap = reader.format() == "bmp";
    const QImage image = reader.read();
    if (image.isNull() || (bitmap && file.wantedMore()))
        return {};
    return QPixmap::fromImage(image);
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
    platform::fitMessageBox(box);
    QTimer::singleShot(0, &box, [] { platform::signalStartupDone(); });
    box.exec();
    return 1;
}

PictureWindow::PictureWindow(const store::DataDir& dir, const store::PictureTransfer& transfer,
                             const QPixmap& picture, std::optional<store::Journal> journal)
    : platform::PinnedWindow(
          std::make_shared<store::OpenItemKeeper>(dir, transfer, std::move(journal)), kPictureTitle)
    , m_picture(new QLabel(this))
    , m_name(QFileInfo(transfer.path).fileName()) {
    setWindowTitle(QStringLiteral("DoubleClick to rip this picture."));

    m_picture->setObjectName(QStringLiteral("Pic"));
    m_picture->setPixmap(picture);
    m_picture->setGeometry(QRect(QPoint(0, 0), picture.deviceIndependentSize().toSize()));
    setFixedSize(m_picture->size());
    pinAtItemPosition();
}

// Named once the window is asked to map: the name would start the accessibility bridge.
void PictureWindow::buildContent() {
    m_picture->setAccessibleName(m_name);
    // A caption as narrow as a small picture shows none of its text.
    m_picture->setToolTip(windowTitle());
}

void PictureWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    rip();
}

} // namespace tamu::picture
