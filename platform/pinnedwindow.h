#pragma once

#include "store/openitem.h"

#include <QList>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class QLabel;

// What a memo window and a picture window share: a small tool window out of the task bar
// whose item an OpenItemKeeper keeps on disk. A change reaches the item's journal within a
// second; while the journal cannot be written, a mark across the window's foot says so and the
// write is tried again each second until it succeeds; a close records the item in its list (a
// failed save keeps the window open and says why, and the next close tries again); a rip ends
// it without a record in the lists (the item is kept among the ripped ones); a signal, the
// session manager's Die or a lost display end it like a close (a failed save then ends it all
// the same, the item left in its journal), and the session manager's save brings the journal
// up to date at once.
namespace tamu::platform {

class PinnedWindow : public QWidget {
    Q_OBJECT

public:
    PinnedWindow(std::shared_ptr<store::OpenItemKeeper> keeper, QString title);

    const std::shared_ptr<store::OpenItemKeeper>& keeper() const { return m_keeper; }

    // Shows the window with the focus and watches for the session's end.
    void showPinned();

    void setVisible(bool visible) override;

Q_SIGNALS:
    // The window is done with: closed (and saved) or ripped. The program ends on it.
    void ended();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

    // Last step of a subclass's constructor, once the window has its size: out of the task bar,
    // at the item's position.
    void pinAtItemPosition();
    // After the item's content changed.
    void itemChanged();
    void rip();
    // What the window shows inside, built on the first show once its map request has left:
    // the window manager's round trip overlaps the work, and neither the font database nor the
    // accessibility bridge start before it. Done before the first paint, so that the first
    // frame is complete.
    virtual void buildContent() {}
    // Brings the item up to date from what only the window holds, before it is saved.
    virtual void prepareSave() {}
    // A note across the window's foot, in the failed save's colours and above its mark when
    // both show; cut to the window's width (the hint has it whole). Empty: none.
    void setFootNote(const QString& text, const QString& hint);

private:
    void moveIntoView(const QRect& frame, const QList<QRectF>& monitors);
    void keepPosition(QPoint framePixels);
    void bringUpToDate();
    void flush();
    void endUnsaved(QCloseEvent* event, const QString& why);
    void markJournalFailed(const QString& why);
    void unmarkJournalFailed();
    QLabel* makeFootBand(const QString& objectName);
    void placeFootBands();

    std::shared_ptr<store::OpenItemKeeper> m_keeper;
    QString m_title;
    QTimer m_flushTimer;
    bool m_contentBuilt = false;
    QLabel* m_journalFailedMark = nullptr; // made at the first failed journal write
    QLabel* m_footNote = nullptr;          // made at the first note
    bool m_movedIntoView = false;          // then the item keeps its place until the close
};

} // namespace tamu::platform
