#pragma once

#include "store/datafiles.h"

#include <QPoint>
#include <QString>

namespace tamu::memo {

// What closing the memo saves, kept current while the window lives and held apart from it, so
// that the save still works from an exit handler once the display connection is gone. The memo
// is saved at most once, and never after it was ripped.
class MemoKeeper {
public:
    MemoKeeper(store::DataDir dir, QString stamp, QPoint framePosition, QString boxText);

    void setFramePosition(QPoint pixels) { m_framePosition = pixels; }
    void setBoxText(const QString& boxText) { m_boxText = boxText; }

    // Saves the memo (list entry, counter, archive record) unless it was saved or ripped
    // already; false when nothing was written. Throws StoreError.
    bool save();
    void rip() { m_finished = true; }
    bool isFinished() const { return m_finished; }

private:
    store::DataDir m_dir;
    QString m_stamp;
    QPoint m_framePosition;
    QString m_boxText;
    bool m_finished = false;
};

} // namespace tamu::memo
