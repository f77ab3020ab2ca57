#pragma once

#include "store/datafiles.h"
#include "store/records.h"

#include <QPoint>

namespace tamu::picture {

// What closing the picture saves, held apart from the window so that the save still works from
// an exit handler once the display connection is gone. Saved at most once, never after a rip.
class PictureKeeper {
public:
    PictureKeeper(store::DataDir dir, QString path, QPoint framePosition);

    void setFramePosition(QPoint pixels) { m_framePosition = pixels; }

    // Appends the picture's entry to the picture list unless it was saved or ripped already;
    // false when nothing was written. Throws StoreError.
    bool save();
    void rip() { m_finished = true; }
    bool isFinished() const { return m_finished; }

private:
    store::DataDir m_dir;
    QString m_path;
    QPoint m_framePosition;
    bool m_finished = false;
};

} // namespace tamu::picture
