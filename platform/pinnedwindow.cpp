#include "pinnedwindow.h"

#include "app.h"
#include "fontsetup.h"
#include "frame.h"
#include "messagebox.h"
#include "monitors.h"
#include "sessionend.h"
#include "twips.h"
#include "windowkind.h"
#include "x11.h"

#include "store/log.h"

#include <QCloseEvent>
#include <QLabel>
#include <QWindow>

namespace tamu::platform {

namespace {

// Long enough to gather a burst of typing into one write, short enough that a power cut loses
// at most the last second. Also the pause between tries while the journal cannot be written.
constexpr int kFlushDelayMs = 1000;

constexpr int kMarkHeight = 16; // pixels: one line of the mark's 9-point text

QPoint positionOf(const store::OpenItem& item) {
    if (const auto* memo = std::get_if<store::OpenMemo>(&item))
        return {memo->entry.left, memo->entry.top};
    const auto& picture = std::get<store::PictureEntry>(item);
    return {picture.left, picture.top};
}

} // namespace

PinnedWindow::PinnedWindow(std::shared_ptr<store::OpenItemKeeper> keeper, QString title)
    : m_keeper(std::move(keeper))
    , m_title(std::move(title)) {
    // Measured under openbox: a Qt::Tool window stays up while another program is active, as a
    // normal one does.
    setWindowFlags(Qt::Tool);
    offerCloseOnly(this);
    // The hints of an item on the desktop show while the user works in another window.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(kFlushDelayMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &PinnedWindow::flush);
}

void PinnedWindow::pinAtItemPosition() {
    keepOutOfTaskbar(this);
    const QPoint place = toPixels(QPointF(positionOf(m_keeper->item())));
    const QList<QRectF> monitors = monitorGeometries();
    // The window's own size settles most places without asking the window manager for the
    // frame it will get.
    QRect frame(place, size());
    if (!isShown(frame, monitors, kLeastShownPixels))
        frame.setSize(size().grownBy(frameExtents(this)));
    if (isShown(frame, monitors, kLeastShownPixels))
        moveFrameTo(this, place);
    else
        moveIntoView(frame, monitors);
}

// An item out of sight can be neither read nor ripped: it comes fully into the nearest monitor.
// The item keeps its place until the window is closed where it now is, so that a crash in
// between brings it back where the user put it.
void PinnedWindow::moveIntoView(const QRect& frame, const QList<QRectF>& monitors) {
    m_movedIntoView = true;
    moveFrameTo(this, insideMonitor(frame, monitors[nearestMonitor(frame, monitors)]).toPoint());
}

void PinnedWindow::showPinned() {
    closeOnSessionEnd(this, [keeper = m_keeper] { keeper->save(); });
    saveOnSessionSave(this, [this] { bringUpToDate(); });
    onMonitorsChanged(this, [this] {
        const QRect frame(framePosition(this), frameGeometry().size());
        const QList<QRectF> monitors = monitorGeometries();
        if (isVisible() && !isShown(frame, monitors, kLeastShownPixels))
            moveIntoView(frame, monitors);
    });
    show();
    // Seen under openbox: a new window that skips the task bar is not given the focus.
    activateWindow();
    // An item new on the desktop gets its journal once its first frame is out (eventFilter),
    // so that the journal's syncs do not hold that frame back; within the flush delay should
    // no frame come.
    if (m_keeper->needsFlush()) {
        m_flushTimer.start();
        windowHandle()->installEventFilter(this);
    }
}

bool PinnedWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose &&
        windowHandle()->isExposed()) {
        windowHandle()->removeEventFilter(this);
        // Queued: the expose paints the frame first.
        QTimer::singleShot(0, this, &PinnedWindow::flush);
    }
    return QWidget::eventFilter(watched, event);
}

void PinnedWindow::setVisible(bool visible) {
    QWidget::setVisible(visible);
    if (!visible || m_contentBuilt)
        return;
    m_contentBuilt = true;
    x11::flush();
    finishFontSetup();
    buildContent();
}

void PinnedWindow::closeEvent(QCloseEvent* event) {
    if (!m_keeper->isFinished()) {
        keepPosition(framePosition(this));
        prepareSave();
        try {
            m_keeper->save();
        } catch (const store::StoreError& e) {
            if (sessionEnding())
                return endUnsaved(event, e.message());
            event->ignore();
            warn(this, m_title,
                 QStringLiteral("保存できませんでした。\n%1\n閉じ直すと保存をやり直します。")
                     .arg(e.message()));
            return;
        }
    }
    m_flushTimer.stop();
    event->accept();
    Q_EMIT ended();
}

// The session ends and will not wait: the journal keeps what it can of the item, from which
// the next start brings it back.
void PinnedWindow::endUnsaved(QCloseEvent* event, const QString& why) {
    qCWarning(lcTamu, "%s: %s", qPrintable(m_title), qPrintable(why));
    try {
        m_keeper->flush();
    } catch (const store::StoreError& e) {
        qCWarning(lcTamu, "%s: %s", qPrintable(m_title), qPrintable(e.message()));
    }
    m_flushTimer.stop();
    event->accept();
    Q_EMIT ended();
}

void PinnedWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (!m_movedIntoView)
        keepPosition(framePosition(this));
}

void PinnedWindow::itemChanged() {
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void PinnedWindow::rip() {
    m_flushTimer.stop();
    // Gone from the desktop first; keeping the item for an undo may take a disk flush or two.
    hide();
    try {
        m_keeper->rip();
    } catch (const store::StoreError& e) {
        qCWarning(lcTamu, "%s: %s", qPrintable(m_title), qPrintable(e.message()));
    }
    Q_EMIT ended();
}

// A word still being composed is left to the user, who goes on working after a checkpoint.
void PinnedWindow::bringUpToDate() {
    if (m_keeper->isFinished())
        return;
    keepPosition(framePosition(this));
    m_flushTimer.stop();
    flush();
}

void PinnedWindow::keepPosition(QPoint framePixels) {
    m_keeper->setPosition(store::toListPosition(toTwips(framePixels.x())),
                          store::toListPosition(toTwips(framePixels.y())));
    if (m_keeper->needsFlush())
        itemChanged();
}

void PinnedWindow::flush() {
    try {
        m_keeper->flush();
    } catch (const store::StoreError& e) {
        // The item is still in the window and its close will save it, but a crash now would
        // lose the change: the user is told, and the write is tried again.
        markJournalFailed(e.message());
        m_flushTimer.start();
        return;
    }
    unmarkJournalFailed();
}

QLabel* PinnedWindow::makeFootBand(const QString& objectName) {
    auto* band = new QLabel(this);
    band->setObjectName(objectName);
    band->setAlignment(Qt::AlignCenter);
    QFont font(kGothicFamily);
    font.setPointSize(9);
    band->setFont(font);
    band->setAutoFillBackground(true);
    QPalette palette = band->palette();
    palette.setColor(QPalette::Window, QColor(255, 160, 0));
    palette.setColor(QPalette::WindowText, Qt::black);
    band->setPalette(palette);
    // A double-click on it still rips what lies below.
    band->setAttribute(Qt::WA_TransparentForMouseEvents);
    band->hide();
    return band;
}

// The failed save's mark at the very foot, the note above it.
void PinnedWindow::placeFootBands() {
    int top = height();
    for (QLabel* band : {m_journalFailedMark, m_footNote}) {
        if (!band || band->isHidden())
            continue;
        top -= kMarkHeight;
        band->setGeometry(0, top, width(), kMarkHeight);
        band->raise();
    }
}

// A mark on the window rather than a message box: the write fails again each second, and a
// box would take the focus from the text being typed.
void PinnedWindow::markJournalFailed(const QString& why) {
    if (!m_journalFailedMark) {
        m_journalFailedMark = makeFootBand(QStringLiteral("journalFailedMark"));
        m_journalFailedMark->setText(QStringLiteral("保存できません（再試行中）"));
    }
    m_journalFailedMark->setToolTip(why);
    if (!m_journalFailedMark->isHidden())
        return;
    qCWarning(lcTamu, "%s: %s", qPrintable(m_title), qPrintable(why));
    m_journalFailedMark->show();
    placeFootBands();
}

void PinnedWindow::unmarkJournalFailed() {
    if (!m_journalFailedMark || m_journalFailedMark->isHidden())
        return;
    m_journalFailedMark->hide();
    placeFootBands();
    qCInfo(lcTamu, "%s: the journal is written again", qPrintable(m_title));
}

void PinnedWindow::setFootNote(const QString& text, const QString& hint) {
    if (text.isEmpty()) {
        if (m_footNote && !m_footNote->isHidden()) {
            m_footNote->hide();
            placeFootBands();
        }
        return;
    }
    if (!m_footNote)
        m_footNote = makeFootBand(QStringLiteral("footNote"));
    constexpr int kMargin = 4; // pixels each side
    m_footNote->setText(
        m_footNote->fontMetrics().elidedText(text, Qt::ElideRight, width() - 2 * kMargin));
    m_footNote->setToolTip(hint);
    m_footNote->show();
    placeFootBands();
}

} // namespace tamu::platform
