/*
 * Turns the last frame position and box text into a list entry and stored text, and hands both to
 * the store in one call.
 */
#include "memokeeper.h"

#include "memotext.h"
#include "platform/twips.h"
#include "store/datastore.h"

#include <utility>

namespace tamu::memo {

MemoKeeper::MemoKeeper(store::DataDir dir, QString stamp, QPoint framePosition, QString boxText)
    : m_dir(std::move(dir))
    , m_stamp(std::move(stamp))
    , m_framePosition(framePosition)
    , m_boxText(std::move(boxText)) {}

bool MemoKeeper::save() {
    if (m_finished)
        return false;
    // Finished before writing: a failure is reported and ends the program, never retried.
    m_finished = true;
    // The pixel position passes through twips to the list's own form only here, so the setters can
    // keep plain pixels.
    const store::MemoEntry entry{
        store::toListPosition(platform::toTwips(m_framePosition.x())),
        store::toListPosition(platform::toTwips(m_framePosition.y())),
        m_stamp,
    };
    store::saveMemo(m_dir, entry, storedText(m_boxText));
    return true;
}

} // namespace tamu::memo
