#include "journal.h"

namespace tamu::store {

namespace {

template <typename Handoff>
StartedItem<Handoff> takeStarted(const DataDir& dir, bool memo,
                                 Handoff (*fromJournal)(const OpenItem&),
                                 std::optional<Handoff> (*fromTransfer)(const DataDir&)) {
    StartedItem<Handoff> started;
    const QString name = takeStarterJournal();
    if (name.isEmpty()) {
        started.handoff = fromTransfer(dir);
        return started;
    }
    if (isMemoJournal(name) == memo)
        started.journal = Journal::takeOver(dir, name);
    started.shownElsewhere = !started.journal;
    if (started.journal)
        started.handoff = fromJournal(started.journal->read());
    return started;
}

} // namespace

StartedItem<MemoHandoff> takeStartedMemo(const DataDir& dir) {
    return takeStarted(dir, true, memoHandoffFrom, takeMemoHandoff);
}

StartedItem<PictureEntry> takeStartedPicture(const DataDir& dir) {
    return takeStarted(dir, false, pictureHandoffFrom, takePictureHandoff);
}

} // namespace tamu::store
