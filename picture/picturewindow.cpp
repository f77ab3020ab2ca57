#include "picturewindow.h"

#include "platform/app.h"
#include "platform/frame.h"
#include "platform/launch.h"
#include "platform/messagebox.h"
#include "platform/twips.h"
#include "platform/windowkind.h"
#include "store/storeerror.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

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

int showError() {
    QMessageBox box(QMessageBox::NoIcon, kPictureTitle, QStringLiteral("Error!"), QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setIcon(QIcon()); // some styles put one on the button
    platform::fitCaption(box);
    QTimer::singleShot(0, &box, [] { platform::signalStartupDone(); });
    box.exec();
    return 1;
}

PictureWindow::PictureWindow(const store::DataDir& dir, const store::PictureTransfer& transfer,
                             const QPixmap& picture)
    : m_picture(new QLabel(this)) {
    // The same kind of window as the memo.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("DoubleClick to rip this picture."));

    m_picture->setObjectName(QStringLiteral("Pic"));
    m_picture->setPixmap(picture);
    m_picture->setAccessibleName(QFileInfo(transfer.path).fileName());
    m_picture->setGeometry(QRect(QPoint(0, 0), picture.deviceIndependentSize().toSize()));
    setFixedSize(m_picture->size());

    const QPoint framePosition = platform::toPixels(QPointF(transfer.left, transfer.top));
    m_keeper = std::make_shared<PictureKeeper>(dir, transfer.path, framePosition);

    platform::keepOutOfTaskbar(this);
    platform::moveFrameTo(this, framePosition);
}

void PictureWindow::closeEvent(QCloseEvent* event) {
    if (!m_keeper->isFinished()) {
        m_keeper->setFramePosition(platform::framePosition(this));
        try {
            m_keeper->save();
        } catch (const store::StoreError& e) {
            platform::reportFatal(kPictureTitle, e.message());
        }
    }
    event->accept();
    Q_EMIT ended();
}

void PictureWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    m_keeper->setFramePosition(platform::framePosition(this));
}

void PictureWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    rip();
}

void PictureWindow::rip() {
    m_keeper->rip();
    hide();
    Q_EMIT ended();
}

} // namespace tamu::picture
