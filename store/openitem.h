#pragma once

#include "journal.h"

#include <optional>

namespace tamu::store {

// The life on disk of one memo or picture while it is on the desktop: its journal file while
// it is open, its list entry once it is closed, a file among the ripped items once it is
// ripped. Held apart from the window, so that the save still works from an exit handler once
// the display is gone.
class OpenItemKeeper {
public:
    // journal: the one handed over with the item; an item without one gets one at the first
    // flush.
    OpenItemKeeper(DataDir dir, OpenItem item, std::optional<Journal> journal);

    const OpenItem& item() const { return m_item; }
    void setPosition(qint16 left, qint16 top);
    // A memo's only. keptRecord: the record storedText was read from, while it is unedited.
    void setMemoText(const QString& storedText, const QByteArray& keptRecord = {});

    bool needsFlush() const { return !m_finished && (m_dirty || !m_journal); }
    // Writes the journal when the item changed since it was last written. Throws StoreError.
    void flush();

    // Records the item in its list, then removes its journal (as one close for the next start,
    // closeitem.h); once, and never after a rip.
    // False when there was nothing to do. Throws StoreError and stays unsaved: the journal
    // keeps the item meanwhile, and the next save tries again.
    bool save();
    // The item leaves the desktop: nothing is recorded in the lists; it goes, as it stands now,
    // to the ripped items, from which the clock can bring it back.
    void rip();
    bool isFinished() const { return m_finished; }

private:
    DataDir m_dir;
    OpenItem m_item;
    std::optional<Journal> m_journal;
    bool m_dirty = false;
    bool m_finished = false;
};

} // namespace tamu::store
